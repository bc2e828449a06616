// Prints the kernels of the structural pass that this CPU runs, one name a
// line, the reference (scalar) first and the widest last: the test command
// runs the suites once with each (VESPATIL_SIMD=name).
#include <cstdio>

#include "json/structural.h"

int main() {
  for (const vespatil::json::structural::Kernel* kernel :
       vespatil::json::structural::runnable_kernels()) {
    std::printf("%s\n", kernel->name);
  }
  return 0;
}
