#include <immintrin.h>

#include <cstring>

#include "driver/kernels/marks.h"

namespace veldo {

namespace {

std::uint64_t mark32(const std::uint8_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  // 0x86 and 0x87 are one compare once the low bit is set.
  const __m256i m = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0A)),
                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x1A))),
      _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(1)),
                        _mm256_set1_epi8(static_cast<char>(0x87))));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

}  // namespace

void mark_avx2(const std::uint8_t* p, std::size_t n, std::uint64_t* masks) {
  std::size_t base = 0;
  for (; base + 64 <= n; base += 64) {
    masks[base / 64] = mark32(p + base) | mark32(p + base + 32) << 32;
  }
  if (base < n) {
    std::uint8_t tail[64] = {};
    std::memcpy(tail, p + base, n - base);
    masks[base / 64] = mark32(tail) | mark32(tail + 32) << 32;
  }
}

}  // namespace veldo
