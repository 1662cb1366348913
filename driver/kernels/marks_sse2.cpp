#include <emmintrin.h>

#include <cstring>

#include "driver/kernels/marks.h"

namespace veldo {

namespace {

std::uint64_t mark16(const std::uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // 0x86 and 0x87 are one compare once the low bit is set.
  const __m128i m =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x0A)),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A))),
                   _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)),
                                  _mm_set1_epi8(static_cast<char>(0x87))));
  return static_cast<std::uint16_t>(_mm_movemask_epi8(m));
}

std::uint64_t mark64(const std::uint8_t* p) {
  return mark16(p) | mark16(p + 16) << 16 | mark16(p + 32) << 32 |
         mark16(p + 48) << 48;
}

}  // namespace

void mark_sse2(const std::uint8_t* p, std::size_t n, std::uint64_t* masks) {
  std::size_t base = 0;
  for (; base + 64 <= n; base += 64) masks[base / 64] = mark64(p + base);
  if (base < n) {
    std::uint8_t tail[64] = {};
    std::memcpy(tail, p + base, n - base);
    masks[base / 64] = mark64(tail);
  }
}

}  // namespace veldo
