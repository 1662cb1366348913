#include "driver/kernels/marks.h"

namespace veldo {

void mark_scalar(const std::uint8_t* p, std::size_t n, std::uint64_t* masks) {
  for (std::size_t base = 0; base < n; base += 64) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < 64 && base + i < n; ++i) {
      if (is_marked(p[base + i])) m |= std::uint64_t{1} << i;
    }
    masks[base / 64] = m;
  }
}

}  // namespace veldo
