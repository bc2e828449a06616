// Runs the body of a C entry point so that nothing thrown inside can cross
// the C boundary.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace vespatil::filelist {

// Failures travel as result records; what is still thrown (memory running
// out, or a fault in the library itself) has no record to go into, so it
// ends the process with one line on standard error.
template <class Body>
auto run_entry(const char* entry_name, Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", entry_name);
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "%s: internal fault: %s\n", entry_name, fault.what());
  } catch (...) {
    std::fprintf(stderr, "%s: internal fault\n", entry_name);
  }
  std::abort();
}

}  // namespace vespatil::filelist
