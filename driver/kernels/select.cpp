#include "driver/kernels/kernels.h"

namespace veldo {

std::span<const BlockKernel> available_kernels() {
#if VELDO_X86_KERNELS
  static constexpr BlockKernel all[] = {{"scalar", filter_scalar},
                                        {"sse2", filter_sse2},
                                        {"avx2", filter_avx2},
                                        {"avx512", filter_avx512}};
  static const std::size_t count = [] {
    // The AVX2 kernel is built with BMI and BMI2 as well.
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi") ||
        !__builtin_cpu_supports("bmi2")) {
      return 2;
    }
    if (!__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512vbmi2")) {
      return 3;
    }
    return 4;
  }();
  return {all, count};
#else
  static constexpr BlockKernel all[] = {{"scalar", filter_scalar}};
  return all;
#endif
}

const BlockKernel& best_kernel() { return available_kernels().back(); }

}  // namespace veldo
