#include "utf8/fast.h"

namespace veldo::utf8 {

namespace {

// The kernels of this build, each needing more of the processor than the
// one before: those it runs come first.
constexpr CodeKernel kernels[] = {
    {"scalar", run_chunks_scalar},
#if VELDO_UTF8_AVX512
    {"avx512", run_chunks_avx512},
#endif
};

std::size_t kernels_here() {
#if VELDO_UTF8_AVX512
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
      __builtin_cpu_supports("popcnt")) {
    return 2;
  }
#endif
  return 1;
}

}  // namespace

std::span<const CodeKernel> code_kernels() {
  static const std::size_t count = kernels_here();
  return {kernels, count};
}

const CodeKernel& best_code_kernel() { return code_kernels().back(); }

}  // namespace veldo::utf8
