// Which kernel of the structural pass this process uses: chosen once, from
// what the CPU runs and VESPATIL_SIMD.
#include <cstdlib>
#include <span>
#include <string_view>

#include "json/cpu_features.h"
#include "json/structural.h"
#include "json/structural_kernels.h"

namespace vespatil::json::structural {

// The widest kernels that both the CPU and the OS allow, the scalar
// reference first.
KernelList runnable_kernels_for(const CpuFeatures& cpu) noexcept {
  KernelList runnable;
  runnable.add(scalar_kernel);
#ifdef VESPATIL_X86_KERNELS
  if (runs_sse4_2(cpu)) runnable.add(sse_kernel);
  if (runs_avx2(cpu)) runnable.add(avx2_kernel);
#else
  static_cast<void>(cpu);
#endif
  return runnable;
}

namespace {

const KernelList& runnable() noexcept {
  static const KernelList kernels = runnable_kernels_for(read_cpu_features());
  return kernels;
}

}  // namespace

std::span<const Kernel* const> runnable_kernels() noexcept {
  return runnable().view();
}

const Kernel& kernel_for(std::string_view requested) noexcept {
  std::span<const Kernel* const> kernels = runnable_kernels();
  for (const Kernel* kernel : kernels) {
    if (requested == kernel->name) return *kernel;
  }
  return *kernels.back();
}

const Kernel& chosen_kernel() noexcept {
  static const Kernel& chosen = []() -> const Kernel& {
    const char* requested = std::getenv("VESPATIL_SIMD");
    return kernel_for(requested == nullptr ? std::string_view() : std::string_view(requested));
  }();
  return chosen;
}

}  // namespace vespatil::json::structural
