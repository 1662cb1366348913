// The portable kernel, one byte at a time: for processors with no vector
// kernel, and the reference the vector kernels are tested against.
#include "driver/kernels/chunk_loop.h"

VELDO_KERNEL_CODE_BEGIN
namespace veldo {

namespace {

ByteMasks classify64(const std::uint8_t* p) {
  ByteMasks m{};
  for (int i = 0; i < 64; ++i) {
    const int c = p[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (is_lead_byte(c) == 2) m.lead |= bit;
    if (is_convertible_lead(c)) m.convertible |= bit;
    if (c == '\n') m.lf |= bit;
    if (c == '\r') m.cr |= bit;
  }
  return m;
}

}  // namespace

VELDO_KERNEL(portable,
             (filter_chunks<ClassesFromCrs<classify64>, insert64_by_copies>));

}  // namespace veldo
VELDO_KERNEL_CODE_END
