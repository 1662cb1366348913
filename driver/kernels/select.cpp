#include "driver/kernels/classify.h"

namespace veldo {

std::span<const ClassifyKernel> available_kernels() {
#if VELDO_X86_KERNELS
  static constexpr ClassifyKernel all[] = {{"scalar", classify_scalar},
                                           {"sse2", classify_sse2},
                                           {"avx2", classify_avx2}};
  static const std::size_t count = __builtin_cpu_supports("avx2") ? 3 : 2;
  return {all, count};
#else
  static constexpr ClassifyKernel all[] = {{"scalar", classify_scalar}};
  return all;
#endif
}

const ClassifyKernel& best_kernel() { return available_kernels().back(); }

}  // namespace veldo
