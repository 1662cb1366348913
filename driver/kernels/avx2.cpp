// Compiled with AVX2, BMI and BMI2 on: the shared loop's bit scans and
// 64-byte copies gain from them as much as the classes do.
#include <immintrin.h>

#include "driver/kernels/chunk_loop.h"

namespace veldo {

namespace {

// Bytes in r: x - r.first wraps round, so they are exactly the bytes
// whose distance from r.first is at most r.last - r.first.
__m256i in_range(__m256i v, ByteRange r) {
  const __m256i d =
      _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(r.first)));
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(r.last - r.first));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, limit), d);
}

std::uint64_t bits(__m256i m) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

ChunkMasks classify64(const std::uint8_t* p) {
  ChunkMasks m{};
  for (int k = 0; k < 2; ++k) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    const int shift = 32 * k;
    m.lead |= bits(_mm256_or_si256(in_range(v, lead_ranges[0]),
                                   in_range(v, lead_ranges[1])))
              << shift;
    m.convertible |=
        bits(_mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(1)),
                               _mm256_set1_epi8(static_cast<char>(sym_lead))))
        << shift;
    m.lf |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))) << shift;
    m.cr |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))) << shift;
  }
  return m;
}

}  // namespace

FilteredBlock filter_avx2(std::uint8_t* s, std::size_t n, TextCarry& carry,
                          std::uint8_t* out) {
  return filter_chunks<classify64, insert64_by_copies>(s, n, carry, out);
}

}  // namespace veldo
