#include "driver/kernels/kernels.h"

namespace veldo {

namespace {

// Every kernel of this build with what it needs of the processor, slowest
// first.
struct Candidate {
  BlockKernel kernel;
  bool (*runs_here)();
};

constexpr Candidate candidates[] = {
    {{"portable", filter_portable}, [] { return true; }},
#if VELDO_X86_KERNELS
    {{"sse2", filter_sse2}, [] { return __builtin_cpu_supports("sse2") != 0; }},
    // Built with BMI and BMI2 as well.
    {{"avx2", filter_avx2},
     [] {
       return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
              __builtin_cpu_supports("bmi2");
     }},
    {{"avx512", filter_avx512},
     [] {
       return __builtin_cpu_supports("avx512bw") &&
              __builtin_cpu_supports("avx512vbmi") &&
              __builtin_cpu_supports("avx512vbmi2") &&
              __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
              __builtin_cpu_supports("popcnt");
     }},
#endif
};

struct Available {
  BlockKernel kernels[std::size(candidates)];
  std::size_t count = 0;
};

}  // namespace

std::span<const BlockKernel> available_kernels() {
  static const Available available = [] {
    Available a{};
#if VELDO_X86_KERNELS
    __builtin_cpu_init();
#endif
    for (const Candidate& c : candidates) {
      if (c.runs_here()) a.kernels[a.count++] = c.kernel;
    }
    return a;
  }();
  return {available.kernels, available.count};
}

const BlockKernel& best_kernel() { return available_kernels().back(); }

}  // namespace veldo
