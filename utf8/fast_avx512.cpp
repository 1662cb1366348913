// The fast path for AVX-512 (with BW, VBMI2, BMI2): the chunk's classes
// by byte compares, and its codes sixteen at a time. Their first and second
// bytes are packed out of the chunk by its starts and their table indexes
// worked out 32 at a time; their entries are looked up one by one, and the
// bytes of each entry that its length keeps are packed together and
// stored. A group of sixteen with a code the table does not write goes one
// code at a time, up to that code, where the loop stops.
#define VELDO_KERNEL_TARGET "avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"
#include <immintrin.h>

#include "utf8/chunk_loop.h"

VELDO_KERNEL_CODE_BEGIN
namespace veldo::utf8 {

namespace {

// The maskz forms, with every lane kept, where GCC's plain forms warn of an
// uninitialised value of their own.
constexpr __mmask32 all = 0xFFFFFFFF;

// The lanes of v from r.first to r.last.
__mmask32 in_range(__m512i v, ByteRange r) {
  return _mm512_cmple_epu16_mask(
      _mm512_sub_epi16(v, _mm512_set1_epi16(r.first)),
      _mm512_set1_epi16(r.last - r.first));
}

// The table indexes of 32 codes, from their first and second bytes: a
// lead's row and the byte after it, CR's row and the byte after it, or the
// byte row and the byte itself.
__m512i indexes_of(__m256i first, __m256i second) {
  const __m512i c = _mm512_cvtepu8_epi16(first);
  const __m512i d = _mm512_cvtepu8_epi16(second);
  const __mmask32 lead0 = in_range(c, cp932_lead_ranges[0]);
  const __mmask32 lead1 = in_range(c, cp932_lead_ranges[1]);
  const __mmask32 cr = _mm512_cmpeq_epi16_mask(c, _mm512_set1_epi16('\r'));
  __m512i index = _mm512_add_epi16(c, _mm512_set1_epi16(byte_row * 256));
  index = _mm512_mask_add_epi16(
      index, lead0,
      _mm512_maskz_slli_epi16(
          all,
          _mm512_sub_epi16(c, _mm512_set1_epi16(cp932_lead_ranges[0].first)),
          8),
      d);
  index = _mm512_mask_add_epi16(
      index, lead1,
      _mm512_maskz_slli_epi16(
          all, _mm512_sub_epi16(c, _mm512_set1_epi16(second_lead)), 8),
      d);
  return _mm512_mask_add_epi16(index, cr, _mm512_set1_epi16(cr_row * 256), d);
}

// Sixteen codes of the chunk from code 16 * g on, count of them live, with
// their entries.
CodesWritten write_group(const ChunkCodes& chunk, int g,
                         const std::uint32_t* entries, int count,
                         std::uint8_t* out) {
  const __mmask16 live = count >= 16
                             ? __mmask16{0xFFFF}
                             : static_cast<__mmask16>((1u << count) - 1);
  const __m512i e = _mm512_maskz_load_epi32(live, entries);
  if (_mm512_mask_testn_epi32_mask(live, e, e) != 0) {
    ChunkCodes group = chunk;
    group.starts = _pdep_u64(std::uint64_t{live} << 16 * g, chunk.starts);
    return write_codes_one_by_one(group, out);
  }
  const __mmask16 marked_lanes =
      _mm512_mask_cmplt_epi32_mask(live, e, _mm512_setzero_si512());
  // Byte j of an entry is kept where j is below its length.
  const __m512i length = _mm512_mullo_epi32(
      _mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, e, 24),
                       _mm512_set1_epi32(3)),
      _mm512_set1_epi32(0x01010101));
  const __mmask64 kept =
      _mm512_cmplt_epu8_mask(_mm512_set1_epi32(0x03020100), length);
  const int n = static_cast<int>(_mm_popcnt_u64(kept));
  _mm512_mask_storeu_epi8(out, _bzhi_u64(~std::uint64_t{0}, n),
                          _mm512_maskz_compress_epi8(kept, e));
  MarkPlace* marks = chunk.marks;
  for (unsigned m = marked_lanes; m != 0; m &= m - 1) {
    const std::uint64_t bit = _pdep_u64(
        std::uint64_t{1} << (16 * g + __builtin_ctz(m)), chunk.starts);
    const int i = static_cast<int>(_tzcnt_u64(bit));
    *marks++ = {chunk.p + i, code_at(chunk.p + i),
                chunk.lines + lines_below(chunk.lf, i)};
  }
  return {out + n, 64, marks};
}

// The entries of the eight indexes in lane j % 4 of v, codes 8 * j on, if
// any of them is live. The indexes go to the table by way of registers: a
// load of what a vector store has just written waits for the store.
template <int j>
void look_up(__m512i v, std::uint32_t* entries, int count) {
  if (count <= 8 * j) return;
  const __m128i lane = _mm512_maskz_extracti32x4_epi32(0xF, v, j % 4);
  const auto four = [](std::uint64_t w, std::uint32_t* e) {
    e[0] = fast_entries[w & 0xFFFF];
    e[1] = fast_entries[w >> 16 & 0xFFFF];
    e[2] = fast_entries[w >> 32 & 0xFFFF];
    e[3] = fast_entries[w >> 48];
  };
  four(static_cast<std::uint64_t>(_mm_cvtsi128_si64(lane)), entries + 8 * j);
  four(static_cast<std::uint64_t>(_mm_extract_epi64(lane, 1)),
       entries + 8 * j + 4);
}

// A gather of sixteen takes about 50 cycles on the Zen 4 this was
// measured on, more than sixteen loads: the entries are looked up one by
// one, between the vector steps before and after.
CodesWritten write_codes_avx512(const ChunkCodes& chunk, std::uint8_t* out) {
  const __m512i x = _mm512_loadu_si512(chunk.p);
  const __m512i y = _mm512_loadu_si512(chunk.p + 1);
  const __m512i firsts = _mm512_maskz_compress_epi8(chunk.starts, x);
  const __m512i seconds = _mm512_maskz_compress_epi8(chunk.starts, y);
  const int count = static_cast<int>(_mm_popcnt_u64(chunk.starts));
  // Past count, the bytes are 0: their index is that of the byte 0.
  const __m512i low =
      indexes_of(_mm512_maskz_extracti64x4_epi64(0xF, firsts, 0),
                 _mm512_maskz_extracti64x4_epi64(0xF, seconds, 0));
  alignas(64) std::uint32_t entries[64];
  MarkPlace* marks = chunk.marks;
  look_up<0>(low, entries, count);
  look_up<1>(low, entries, count);
  look_up<2>(low, entries, count);
  look_up<3>(low, entries, count);
  if (count > 32) {
    const __m512i high =
        indexes_of(_mm512_maskz_extracti64x4_epi64(0xF, firsts, 1),
                   _mm512_maskz_extracti64x4_epi64(0xF, seconds, 1));
    look_up<4>(high, entries, count);
    look_up<5>(high, entries, count);
    look_up<6>(high, entries, count);
    look_up<7>(high, entries, count);
  }
  for (int g = 0; 16 * g < count; ++g) {
    ChunkCodes group = chunk;
    group.marks = marks;
    const CodesWritten w =
        write_group(group, g, entries + 16 * g, count - 16 * g, out);
    if (w.stop < 64) return w;
    out = w.out;
    marks = w.marks;
  }
  return {out, 64, marks};
}

__mmask64 bytes_in(__m512i x, ByteRange r) {
  return _mm512_cmple_epu8_mask(
      _mm512_sub_epi8(x, _mm512_set1_epi8(static_cast<char>(r.first))),
      _mm512_set1_epi8(static_cast<char>(r.last - r.first)));
}

ChunkMasks classify64_avx512(const std::uint8_t* p) {
  const __m512i x = _mm512_loadu_si512(p);
  return {bytes_in(x, cp932_lead_ranges[0]) | bytes_in(x, cp932_lead_ranges[1]),
          _mm512_movepi8_mask(x),
          _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\n')),
          _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\r'))};
}

}  // namespace

extern const CodeKernel avx512_code_kernel{
    "avx512", kernel_needs, run_chunks<classify64_avx512, write_codes_avx512>};

}  // namespace veldo::utf8
VELDO_KERNEL_CODE_END
