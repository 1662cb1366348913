#include <emmintrin.h>

#include "driver/kernels/chunk_loop.h"

namespace veldo {

namespace {

// Bytes in r: x - r.first wraps round, so they are exactly the bytes
// whose distance from r.first is at most r.last - r.first.
__m128i in_range(__m128i v, ByteRange r) {
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(r.first)));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(r.last - r.first));
  return _mm_cmpeq_epi8(_mm_min_epu8(d, limit), d);
}

std::uint64_t bits(__m128i m) {
  return static_cast<std::uint16_t>(_mm_movemask_epi8(m));
}

ChunkMasks classify64(const std::uint8_t* p) {
  ChunkMasks m{};
  for (int k = 0; k < 4; ++k) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const int shift = 16 * k;
    m.lead |= bits(_mm_or_si128(in_range(v, lead_ranges[0]),
                                in_range(v, lead_ranges[1])))
              << shift;
    m.convertible |=
        bits(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)),
                            _mm_set1_epi8(static_cast<char>(sym_lead))))
        << shift;
    m.lf |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))) << shift;
    m.cr |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))) << shift;
  }
  return m;
}

}  // namespace

FilteredBlock filter_sse2(std::uint8_t* s, std::size_t n, TextCarry& carry,
                          std::uint8_t* out) {
  return filter_chunks<classify64, insert64_by_copies>(s, n, carry, out);
}

}  // namespace veldo
