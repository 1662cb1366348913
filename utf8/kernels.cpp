#include "driver/kernels/instruction_sets.h"
#include "utf8/fast.h"

namespace veldo::utf8 {

namespace {

// The code writers of this build, slowest first.
constexpr const CodeKernel* built_kernels[] = {
    &scalar_code_kernel,
#if VELDO_UTF8_AVX2
    &avx2_code_kernel,
#endif
#if VELDO_UTF8_AVX512
    &avx512_code_kernel,
#endif
};

}  // namespace

std::span<const CodeKernel> code_kernels() {
  static const RunnableKernels available(built_kernels);
  return available.all();
}

const CodeKernel& best_code_kernel() { return code_kernels().back(); }

}  // namespace veldo::utf8
