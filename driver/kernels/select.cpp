#include "driver/kernels/marks.h"

namespace veldo {

namespace {

constexpr MarkKernel scalar{"scalar", mark_scalar};

}  // namespace

std::span<const MarkKernel> available_kernels() {
#if VELDO_X86_KERNELS
  static constexpr MarkKernel all[] = {
      scalar, {"sse2", mark_sse2}, {"avx2", mark_avx2}};
  static const std::size_t count = __builtin_cpu_supports("avx2") ? 3 : 2;
  return {all, count};
#else
  static constexpr MarkKernel all[] = {scalar};
  return all;
#endif
}

const MarkKernel& best_kernel() { return available_kernels().back(); }

}  // namespace veldo
