#include <iterator>

#include "driver/kernels/kernels.h"

namespace veldo {

namespace {

// Every kernel of this build, slowest first.
constexpr const BlockKernel* built_kernels[] = {
    &portable_kernel,
#if VELDO_X86_KERNELS
    &sse2_kernel,
    &avx2_kernel,
    &avx512_kernel,
#endif
};

}  // namespace

bool processor_has(InstructionSets sets) {
#if VELDO_X86_KERNELS
  __builtin_cpu_init();
#define VELDO_SUPPORTED(set) __builtin_cpu_supports(#set) != 0,
  const bool supported[] = {VELDO_INSTRUCTION_SETS(VELDO_SUPPORTED)};
#undef VELDO_SUPPORTED
  static_assert(std::size(supported) == std::size(instruction_set_names));
  for (std::size_t i = 0; i < std::size(supported); ++i) {
    if ((sets >> i & 1) != 0 && !supported[i]) return false;
  }
  return true;
#else
  return sets == 0;
#endif
}

std::span<const BlockKernel> available_kernels() {
  static const RunnableKernels available(built_kernels);
  return available.all();
}

const BlockKernel& best_kernel() { return available_kernels().back(); }

}  // namespace veldo
