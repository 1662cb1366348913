// The instruction sets a kernel may need beyond those of the build,
// named as GCC and Clang name them in a target attribute. A kernel file
// names its sets once, in VELDO_KERNEL_TARGET (chunk_loop.h): its code is
// compiled for them, and its descriptor carries them as bits, which the
// processor must have before the kernel is chosen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace veldo {

// X(set) for every set a kernel may name.
#define VELDO_INSTRUCTION_SETS(X) \
  X(sse2)                         \
  X(popcnt)                       \
  X(bmi) X(bmi2) X(avx2) X(avx512f) X(avx512bw) X(avx512vbmi) X(avx512vbmi2)

#define VELDO_SET_NAME(set) #set,
inline constexpr std::string_view instruction_set_names[] = {
    VELDO_INSTRUCTION_SETS(VELDO_SET_NAME)};
#undef VELDO_SET_NAME

// Bit i stands for instruction_set_names[i].
using InstructionSets = std::uint32_t;

// The bits of a list such as "avx2,bmi,bmi2". A name that is not above
// fails the build of the kernel that names it.
constexpr InstructionSets instruction_sets(std::string_view list) {
  InstructionSets sets = 0;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    std::size_t i = 0;
    while (i < std::size(instruction_set_names) &&
           instruction_set_names[i] != name) {
      ++i;
    }
    if (i == std::size(instruction_set_names)) {
      throw "an instruction set the processor cannot be asked for";
    }
    sets |= InstructionSets{1} << i;
    list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
  }
  return sets;
}

// Whether this processor has all of sets.
bool processor_has(InstructionSets sets);

// Of a build's kernels (each with the sets it needs), those this processor
// runs, in the build's order: slowest first.
template <typename Kernel, std::size_t N>
class RunnableKernels {
 public:
  explicit RunnableKernels(const Kernel* const (&built)[N]) {
    for (const Kernel* k : built) {
      if (processor_has(k->needs)) kernels_[count_++] = *k;
    }
  }
  std::span<const Kernel> all() const { return {kernels_, count_}; }

 private:
  Kernel kernels_[N] = {};
  std::size_t count_ = 0;
};

}  // namespace veldo
