// Which kernel of the structural pass this process uses: chosen once, from
// what the CPU runs and VESPATIL_SIMD.
#include <algorithm>
#include <cstdio>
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
#ifdef VESPATIL_NEON_KERNEL
  runnable.add(neon_kernel);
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
  // A name that is not listed, such as "avx2" on a CPU without it, ends here.
  return *kernels.back();
}

const Kernel& chosen_kernel() noexcept {
  static const Kernel& chosen = []() -> const Kernel& {
    const char* variable = std::getenv("VESPATIL_SIMD");
    std::string_view requested = variable == nullptr ? std::string_view() : variable;
    const Kernel& kernel = kernel_for(requested);
    if (requested.empty() || requested == kernel.name) return kernel;
    // A value that names no kernel this CPU runs is said once, in one write
    // (standard error is unbuffered), and the default runs. No heap: this
    // runs inside whatever first reads JSON.
    constexpr std::size_t shown = 64;  // bytes of the value, at most
    char line[256];
    int length = std::snprintf(line, sizeof line,
                               "vespatil-filelist: VESPATIL_SIMD=%.*s%s names no kernel this CPU "
                               "runs (",
                               static_cast<int>(std::min(requested.size(), shown)),
                               requested.data(), requested.size() > shown ? "..." : "");
    std::span<const Kernel* const> kernels = runnable_kernels();
    for (std::size_t i = 0; i < kernels.size(); ++i) {
      length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), "%s%s",
                              i == 0 ? "" : ", ", kernels[i]->name);
    }
    length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                            "); using %s\n", kernel.name);
    std::fwrite(line, 1, static_cast<std::size_t>(length), stderr);
    return kernel;
  }();
  return chosen;
}

}  // namespace vespatil::json::structural
