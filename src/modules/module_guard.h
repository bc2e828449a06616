// The guard of every function of the Python modules: nothing thrown inside
// reaches the interpreter.
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <stdexcept>

namespace vespatil::filelist {

// Runs `body`, which returns a new reference or null with an exception set.
// A refused allocation and a size no container can hold (a length_error:
// the caller asked for more than memory could ever give) raise MemoryError;
// any other C++ exception is a fault of the library, which
// `raise_fault(text)` raises and returns null for.
//
// The unwinding that ends a thread (pthread_exit, which the interpreter
// calls at exit on a thread that asks for the lock) passes on. It is a
// foreign exception, not one of C++, so no typed handler matches it. Only
// `catch (...)` does, where the runtime gives it no exception_ptr (libstdc++
// and libc++abi alike), which tells it apart without naming a runtime's own
// type for it (whose object, bound to a reference, is null). That handler is
// libstdc++'s alone: its `throw;` resumes a foreign unwinding, while
// libc++abi's starts a new search for a handler, which a forced unwinding
// fails (std::terminate). With libc++abi a C++ exception that is no
// std::exception (none of ours) has no handler here and ends the process.
template <class Body, class RaiseFault>
PyObject* guarded(Body&& body, RaiseFault&& raise_fault) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::length_error&) {
    return PyErr_NoMemory();
  } catch (const std::exception& fault) {
    return raise_fault(fault.what());
  }
#ifdef __GLIBCXX__
  catch (...) {
    if (!std::current_exception()) throw;
    return raise_fault("unknown internal fault");
  }
#endif
}

}  // namespace vespatil::filelist
