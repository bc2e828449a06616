// What the CPU and the operating system let this process run, read from the
// CPU itself (cpuid, and xgetbv for the vector state the OS saves on a
// context switch), so that the answer does not depend on the compiler's
// runtime support.
#pragma once

#include <cstdint>

namespace vespatil::json {

struct CpuFeatures {
  // cpuid leaf 1, ecx
  bool ssse3 = false;
  bool sse4_2 = false;
  bool osxsave = false;  // xgetbv may be used
  bool avx = false;
  // cpuid leaf 7, ebx
  bool avx2 = false;
  // XCR0 (xgetbv 0): the register state the OS saves, bit 1 for the XMM
  // registers, bit 2 for the upper halves of the YMM registers
  std::uint64_t xcr0 = 0;
};

// This CPU's features; all false where there is no cpuid (not x86).
CpuFeatures read_cpu_features() noexcept;

// SSE4.2 and SSSE3 instructions: x86-64 systems all save the XMM state.
bool runs_sse4_2(const CpuFeatures& cpu) noexcept;
// AVX2 instructions: the CPU has them and the OS saves the YMM state.
bool runs_avx2(const CpuFeatures& cpu) noexcept;

}  // namespace vespatil::json
