#include <immintrin.h>

#include "driver/kernels/classify.h"

namespace veldo {

namespace {

// Bytes in [lo, hi]: x - lo wraps round, so they are exactly the bytes
// whose distance from lo is at most hi - lo.
__m256i in_range(__m256i v, std::uint8_t lo, std::uint8_t hi) {
  const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(lo)));
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(hi - lo));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, limit), d);
}

std::uint64_t bits(__m256i m) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

struct Half {
  std::uint64_t lead, convertible, lf, cr;
};

Half classify32(const std::uint8_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return {
      bits(_mm256_or_si256(in_range(v, 0x81, 0xAF), in_range(v, 0xE0, 0xFC))),
      bits(_mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(1)),
                             _mm256_set1_epi8(static_cast<char>(0x87)))),
      bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
      bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')))};
}

void classify64(const std::uint8_t* p, ChunkMasks& m) {
  const Half lo = classify32(p);
  const Half hi = classify32(p + 32);
  m.lead = lo.lead | hi.lead << 32;
  m.convertible = lo.convertible | hi.convertible << 32;
  m.lf = lo.lf | hi.lf << 32;
  m.cr = lo.cr | hi.cr << 32;
}

}  // namespace

void classify_avx2(const std::uint8_t* p, std::size_t n, ChunkMasks* chunks) {
  classify_chunks<classify64>(p, n, chunks);
}

}  // namespace veldo
