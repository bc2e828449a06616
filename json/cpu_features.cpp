#include "json/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vespatil::json {
namespace {

constexpr bool bit(unsigned word, unsigned index) {
  return ((word >> index) & 1U) != 0;
}

constexpr std::uint64_t xcr0_xmm = 1U << 1;
constexpr std::uint64_t xcr0_ymm = 1U << 2;

}  // namespace

CpuFeatures read_cpu_features() noexcept {
  CpuFeatures cpu;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  unsigned highest_leaf = __get_cpuid_max(0, nullptr);
  if (highest_leaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    cpu.ssse3 = bit(ecx, 9);
    cpu.sse4_2 = bit(ecx, 20);
    cpu.osxsave = bit(ecx, 27);
    cpu.avx = bit(ecx, 28);
  }
  if (highest_leaf >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    cpu.avx2 = bit(ebx, 5);
  }
  // xgetbv faults unless the OS has enabled it (osxsave).
  if (cpu.osxsave) {
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    cpu.xcr0 = (std::uint64_t{high} << 32) | low;
  }
#endif
  return cpu;
}

bool runs_sse4_2(const CpuFeatures& cpu) noexcept {
  return cpu.ssse3 && cpu.sse4_2;
}

bool runs_avx2(const CpuFeatures& cpu) noexcept {
  constexpr std::uint64_t saved = xcr0_xmm | xcr0_ymm;
  return cpu.avx && cpu.avx2 && cpu.osxsave && (cpu.xcr0 & saved) == saved;
}

}  // namespace vespatil::json
