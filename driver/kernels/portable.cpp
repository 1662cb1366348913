#include "driver/kernels/chunk_loop.h"

namespace veldo {

namespace {

ChunkMasks classify64(const std::uint8_t* p) {
  ChunkMasks m{};
  for (int i = 0; i < 64; ++i) {
    const int c = p[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (is_lead_byte(c) != 0) m.lead |= bit;
    if (is_convertible_lead(c)) m.convertible |= bit;
    if (c == '\n') m.lf |= bit;
    if (c == '\r') m.cr |= bit;
  }
  return m;
}

}  // namespace

FilteredBlock filter_portable(std::uint8_t* s, std::size_t n, TextCarry& carry,
                              std::uint8_t* out) {
  return filter_chunks<classify64, insert64_by_copies>(s, n, carry, out);
}

}  // namespace veldo
