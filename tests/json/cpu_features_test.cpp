// The kernel choice follows the CPU's features and the state the OS saves:
// the widest kernel both allow, read from cpuid and xgetbv.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/cpu_features.h"
#include "json/structural_kernels.h"

namespace vespatil::json::structural {
namespace {

std::vector<std::string> names(const KernelList& list) {
  std::vector<std::string> out;
  for (const Kernel* kernel : list.view()) out.emplace_back(kernel->name);
  return out;
}

#ifdef VESPATIL_X86_KERNELS

constexpr std::uint64_t xmm = 1U << 1;
constexpr std::uint64_t ymm = 1U << 2;
constexpr std::uint64_t x87 = 1U << 0;

CpuFeatures all_of_them() {
  return {.ssse3 = true,
          .sse4_2 = true,
          .osxsave = true,
          .avx = true,
          .avx2 = true,
          .xcr0 = x87 | xmm | ymm};
}

TEST(KernelChoice, IsTheWidestKernelThatTheCpuAndTheOsBothAllow) {
  struct Case {
    const char* what;
    CpuFeatures cpu;
    std::vector<std::string> kernels;
  };
  auto with = [](auto change) {
    CpuFeatures cpu = all_of_them();
    change(cpu);
    return cpu;
  };
  const std::vector<std::string> all = {"scalar", "sse", "avx2"};
  const std::vector<std::string> up_to_sse = {"scalar", "sse"};
  const std::vector<std::string> only_scalar = {"scalar"};
  const Case cases[] = {
      {"every feature, both states saved", all_of_them(), all},
      {"no features at all", CpuFeatures{}, only_scalar},
      {"no AVX2", with([](CpuFeatures& c) { c.avx2 = false; }), up_to_sse},
      {"no AVX", with([](CpuFeatures& c) { c.avx = false; }), up_to_sse},
      {"xgetbv not enabled by the OS", with([](CpuFeatures& c) { c.osxsave = false; }), up_to_sse},
      {"the OS saves no YMM state", with([](CpuFeatures& c) { c.xcr0 = x87 | xmm; }), up_to_sse},
      {"the OS saves no XMM state", with([](CpuFeatures& c) { c.xcr0 = x87 | ymm; }), up_to_sse},
      {"XCR0 empty", with([](CpuFeatures& c) { c.xcr0 = 0; }), up_to_sse},
      {"no SSE4.2", with([](CpuFeatures& c) { c.sse4_2 = false; }), {"scalar", "avx2"}},
      {"no SSSE3", with([](CpuFeatures& c) { c.ssse3 = false; }), {"scalar", "avx2"}},
      {"SSE only, no XSAVE at all",
       CpuFeatures{
           .ssse3 = true, .sse4_2 = true, .osxsave = false, .avx = false, .avx2 = false, .xcr0 = 0},
       up_to_sse},
      {"AVX2 bits but no xgetbv",
       CpuFeatures{.ssse3 = true,
                   .sse4_2 = true,
                   .osxsave = false,
                   .avx = true,
                   .avx2 = true,
                   .xcr0 = x87 | xmm | ymm},
       up_to_sse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(runnable_kernels_for(c.cpu)), c.kernels) << c.what;
  }
}

// The live reading gives the list the compiler's own runtime reports (GCC's
// and clang's check the saved state too), and the process runs that list.
TEST(KernelChoice, ReadsThisCpuAsTheCompilerRuntimeDoes) {
  __builtin_cpu_init();
  std::vector<std::string> expected = {"scalar"};
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.2")) {
    expected.emplace_back("sse");
  }
  if (__builtin_cpu_supports("avx2")) expected.emplace_back("avx2");
  EXPECT_EQ(names(runnable_kernels_for(read_cpu_features())), expected);

  std::vector<std::string> running;
  for (const Kernel* kernel : runnable_kernels()) running.emplace_back(kernel->name);
  EXPECT_EQ(running, expected);
}

#else

// Only the x86 kernels depend on what the CPU reports; elsewhere the list is
// fixed by the architecture (NEON is part of every aarch64).
TEST(KernelChoice, WithoutX86KernelsTheFeaturesChangeNothing) {
  std::vector<std::string> fixed = names(runnable_kernels_for(CpuFeatures{}));
  EXPECT_EQ(names(runnable_kernels_for(read_cpu_features())), fixed);
  CpuFeatures everything{.ssse3 = true,
                         .sse4_2 = true,
                         .osxsave = true,
                         .avx = true,
                         .avx2 = true,
                         .xcr0 = ~std::uint64_t{0}};
  EXPECT_EQ(names(runnable_kernels_for(everything)), fixed);
  ASSERT_FALSE(fixed.empty());
  EXPECT_EQ(fixed.front(), "scalar");
}

#endif

}  // namespace
}  // namespace vespatil::json::structural
