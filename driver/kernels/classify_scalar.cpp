#include "driver/kernels/classify.h"

namespace veldo {

void classify_scalar(const std::uint8_t* p, std::size_t n, ChunkMasks* chunks) {
  for (std::size_t base = 0; base < n; base += 64) {
    ChunkMasks m{};
    for (std::size_t i = 0; i < 64 && base + i < n; ++i) {
      const int c = p[base + i];
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (is_lead_byte(c) != 0) m.lead |= bit;
      if (is_convertible_lead(c)) m.convertible |= bit;
      if (c == '\n') m.lf |= bit;
      if (c == '\r') m.cr |= bit;
    }
    chunks[base / 64] = m;
  }
}

}  // namespace veldo
