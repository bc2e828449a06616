// The C++ runtime's per-thread exception state, compiled into each module in
// place of the runtime's own (both modules link the runtime statically).
//
// The runtime keeps, per thread, the list of caught exceptions and the count
// of uncaught ones (16 bytes), reached through these two functions on every
// throw and catch. Its own copy is thread-local data of the general-dynamic
// model: in a module loaded with dlopen, the C library allocates it lazily,
// with malloc, on each thread's first throw. Under memory pressure that
// allocation fails exactly when an allocation failure is being thrown, and
// the C library then ends the process ("cannot allocate memory for
// thread-local data: ABORT"). Here the data is of the initial-exec model: the
// loader places it in the static TLS block of every thread when the module
// loads (glibc keeps room for this), and each new thread gets it with its
// stack, before it runs. So a thread that starts has it, and no throw or catch
// allocates. Should the loader ever lack that room, the import fails cleanly.
// These definitions take the place of the runtime's (the linker then does not
// pull its object from the static runtime), and stay local to the module.
namespace {

struct ExceptionGlobals {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
#ifdef __ARM_EABI_UNWINDER__
  void* propagating_exceptions;
#endif
};

[[gnu::tls_model("initial-exec")]] thread_local ExceptionGlobals globals;

}  // namespace

extern "C" void* __cxa_get_globals() noexcept {
  return &globals;
}

extern "C" void* __cxa_get_globals_fast() noexcept {
  return &globals;
}
