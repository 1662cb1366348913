// The fast path for AVX2 (with BMI and BMI2, for the walk's bit scans and
// shifts): the chunk's classes by byte compares, 32 bytes at a time, and
// the table index of every byte of the chunk, as if a code started there,
// worked out from the byte and the one after it, 32 at a time. A walk over
// the starts then looks up each code's entry by its index and stores it,
// with no byte of the text read on the way: only the end of what was
// written waits on the entry before.
#define VELDO_KERNEL_TARGET "avx2,bmi,bmi2"
#include <immintrin.h>

#include "utf8/chunk_loop.h"

VELDO_KERNEL_CODE_BEGIN
namespace veldo::utf8 {

namespace {

__m256i load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__m256i splat(int c) { return _mm256_set1_epi8(static_cast<char>(c)); }

// The bytes of x from r.first to r.last, as 0xFF or 0.
__m256i bytes_in(__m256i x, ByteRange r) {
  const __m256i above = _mm256_sub_epi8(x, splat(r.first));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(above, splat(r.last - r.first)),
                           above);
}

__m256i leads_in(__m256i x) {
  return _mm256_or_si256(bytes_in(x, cp932_lead_ranges[0]),
                         bytes_in(x, cp932_lead_ranges[1]));
}

// One bit a byte, for the two halves of a chunk.
std::uint64_t bits(__m256i low, __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))}
             << 32;
}

ChunkMasks classify64_avx2(const std::uint8_t* p) {
  const __m256i x = load32(p);
  const __m256i y = load32(p + 32);
  const auto equal = [&](int c) {
    return bits(_mm256_cmpeq_epi8(x, splat(c)), _mm256_cmpeq_epi8(y, splat(c)));
  };
  return {bits(leads_in(x), leads_in(y)), bits(x, y), equal('\n'), equal('\r')};
}

// The rows and columns fit a byte each.
static_assert(byte_row < 256 && second_lead >= 0);

// The table indexes of the codes that would start at p[0] to p[31], in
// order, from their first bytes and those after them: a lead's row and the
// byte after it, CR's row and the byte after it, or the byte row and the
// byte itself (fast.h). Each index is its row in the high byte and its
// column in the low.
void indexes_of(const std::uint8_t* p, std::uint16_t* index) {
  const __m256i c = load32(p);
  const __m256i d = load32(p + 1);
  const __m256i lead0 = bytes_in(c, cp932_lead_ranges[0]);
  const __m256i lead1 = bytes_in(c, cp932_lead_ranges[1]);
  const __m256i cr = _mm256_cmpeq_epi8(c, splat('\r'));
  __m256i row = _mm256_blendv_epi8(splat(byte_row), splat(cr_row), cr);
  row = _mm256_blendv_epi8(
      row, _mm256_sub_epi8(c, splat(cp932_lead_ranges[0].first)), lead0);
  row = _mm256_blendv_epi8(row, _mm256_sub_epi8(c, splat(second_lead)), lead1);
  const __m256i column = _mm256_blendv_epi8(
      c, d, _mm256_or_si256(_mm256_or_si256(lead0, lead1), cr));
  // The byte pairs are made in each half of 128 bits: the quarters are
  // put in the order 0 2 1 3 first, so that the indexes come out in order.
  constexpr int quarters = 0 | 2 << 2 | 1 << 4 | 3 << 6;
  const __m256i rows = _mm256_permute4x64_epi64(row, quarters);
  const __m256i columns = _mm256_permute4x64_epi64(column, quarters);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(index),
                      _mm256_unpacklo_epi8(columns, rows));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + 16),
                      _mm256_unpackhi_epi8(columns, rows));
}

CodesWritten write_codes_avx2(const ChunkCodes& chunk, std::uint8_t* out) {
  // Stored unaligned: MinGW's GCC does not align the stack for locals of
  // 32 bytes.
  std::uint16_t index[64];
  indexes_of(chunk.p, index);
  indexes_of(chunk.p + 32, index + 32);
  MarkPlace* marks = chunk.marks;
  for (std::uint64_t starts = chunk.starts; starts != 0;
       starts = _blsr_u64(starts)) {
    const int i = static_cast<int>(_tzcnt_u64(starts));
    const std::uint32_t e = fast_entries[index[i]];
    if (static_cast<std::int32_t>(e) < plain_least) [[unlikely]] {
      if (e == 0) return {out, i, marks};
      *marks++ = {chunk.p + i, code_at(chunk.p + i),
                  chunk.lines + lines_below(chunk.lf, i)};
    }
    std::memcpy(out, &e, 4);
    out += e >> 24 & 3;
  }
  return {out, 64, marks};
}

}  // namespace

extern const CodeKernel avx2_code_kernel{
    "avx2", kernel_needs, run_chunks<classify64_avx2, write_codes_avx2>};

}  // namespace veldo::utf8
VELDO_KERNEL_CODE_END
