// The fast path for AVX-512 (with BW, VBMI2, BMI2): the chunk's classes
// by byte compares, and its codes sixteen at a time. Their first and second
// bytes are packed out of the chunk by its starts, their rows worked out
// and their entries gathered from the table, and the bytes of each entry
// that its length keeps are packed together and stored. A group of sixteen
// with a code the table does not write goes one code at a time.
#include <immintrin.h>

#include "utf8/chunk_loop.h"

namespace veldo::utf8 {

namespace {

// The maskz forms, with every lane kept, where GCC's plain forms warn of an
// uninitialised value of their own.
constexpr __mmask16 all = 0xFFFF;

// The lanes of v from r.first to r.last.
__mmask16 in_range(__m512i v, ByteRange r) {
  return _mm512_cmple_epu32_mask(
      _mm512_sub_epi32(v, _mm512_set1_epi32(r.first)),
      _mm512_set1_epi32(r.last - r.first));
}

// What fast_rows has, worked out here: the second range's leads follow the
// first's.
constexpr int second_lead =
    cp932_lead_ranges[1].first -
    (cp932_lead_ranges[0].last - cp932_lead_ranges[0].first + 1);
static_assert([] {
  for (int c = 0; c < 256; ++c) {
    const std::uint32_t row = fast_rows[c];
    const std::uint32_t want =
        cp932_lead_ranges[0].holds(c)   ? (c - cp932_lead_ranges[0].first) * 256
        : cp932_lead_ranges[1].holds(c) ? (c - second_lead) * 256
        : c == '\r'                     ? cr_row * 256
                                        : byte_row * 256 + c;
    const bool indexed = cp932_lead_ranges[0].holds(c) ||
                         cp932_lead_ranges[1].holds(c) || c == '\r';
    if ((row & 0xFFFF) != want || (row >> 16) != (indexed ? 0xFFu : 0u)) {
      return false;
    }
  }
  return true;
}());

// Sixteen codes, from bytes 16 * g of the packed first and second bytes.
template <int g>
std::uint8_t* write_group(Decoder& decoder, const ChunkCodes& chunk,
                          __m512i firsts, __m512i seconds, int count,
                          std::uint8_t* out) {
  const __m512i c = _mm512_maskz_cvtepu8_epi32(
      all, _mm512_maskz_extracti32x4_epi32(0xF, firsts, g));
  const __m512i d = _mm512_maskz_cvtepu8_epi32(
      all, _mm512_maskz_extracti32x4_epi32(0xF, seconds, g));
  const __mmask16 live = count >= 16
                             ? __mmask16{0xFFFF}
                             : static_cast<__mmask16>((1u << count) - 1);
  // The rows of fast_rows, worked out: a lead's place among the leads,
  // CR's row, or the byte row.
  const __mmask16 lead0 = in_range(c, cp932_lead_ranges[0]);
  const __mmask16 lead1 = in_range(c, cp932_lead_ranges[1]);
  const __mmask16 cr = _mm512_cmpeq_epi32_mask(c, _mm512_set1_epi32('\r'));
  __m512i index = _mm512_add_epi32(c, _mm512_set1_epi32(byte_row * 256));
  index = _mm512_mask_add_epi32(
      index, lead0,
      _mm512_maskz_slli_epi32(
          all,
          _mm512_sub_epi32(c, _mm512_set1_epi32(cp932_lead_ranges[0].first)),
          8),
      d);
  index = _mm512_mask_add_epi32(
      index, lead1,
      _mm512_maskz_slli_epi32(
          all, _mm512_sub_epi32(c, _mm512_set1_epi32(second_lead)), 8),
      d);
  index = _mm512_mask_add_epi32(index, cr, _mm512_set1_epi32(cr_row * 256), d);
  const __m512i e = _mm512_mask_i32gather_epi32(
      _mm512_setzero_si512(), live, index,
      reinterpret_cast<const int*>(fast_entries.data()), 4);
  if (_mm512_mask_testn_epi32_mask(live, e, e) != 0) {
    ChunkCodes group = chunk;
    group.starts = _pdep_u64(std::uint64_t{live} << 16 * g, chunk.starts);
    return write_codes_one_by_one(decoder, group, out);
  }
  const __mmask16 marks =
      _mm512_mask_cmplt_epi32_mask(live, e, _mm512_setzero_si512());
  // Byte j of an entry is kept where j is below its length.
  const __m512i length =
      _mm512_mullo_epi32(_mm512_and_si512(_mm512_maskz_srli_epi32(all, e, 24),
                                          _mm512_set1_epi32(3)),
                         _mm512_set1_epi32(0x01010101));
  const __mmask64 kept =
      _mm512_cmplt_epu8_mask(_mm512_set1_epi32(0x03020100), length);
  const int n = static_cast<int>(_mm_popcnt_u64(kept));
  _mm512_mask_storeu_epi8(out, _bzhi_u64(~std::uint64_t{0}, n),
                          _mm512_maskz_compress_epi8(kept, e));
  for (unsigned m = marks; m != 0; m &= m - 1) {
    const std::uint64_t bit = _pdep_u64(
        std::uint64_t{1} << (16 * g + __builtin_ctz(m)), chunk.starts);
    const int i = static_cast<int>(_tzcnt_u64(bit));
    decoder.tally_mark(chunk.p + i, chunk.offset + i,
                       chunk.lines + lines_below(chunk.lf, i));
  }
  return out + n;
}

std::uint8_t* write_codes_avx512(Decoder& decoder, const ChunkCodes& chunk,
                                 std::uint8_t* out) {
  const __m512i x = _mm512_loadu_si512(chunk.p);
  const __m512i y = _mm512_loadu_si512(chunk.p + 1);
  const __m512i firsts = _mm512_maskz_compress_epi8(chunk.starts, x);
  const __m512i seconds = _mm512_maskz_compress_epi8(chunk.starts, y);
  const int count = static_cast<int>(_mm_popcnt_u64(chunk.starts));
  out = write_group<0>(decoder, chunk, firsts, seconds, count, out);
  if (count > 16) {
    out = write_group<1>(decoder, chunk, firsts, seconds, count - 16, out);
  }
  if (count > 32) {
    out = write_group<2>(decoder, chunk, firsts, seconds, count - 32, out);
  }
  if (count > 48) {
    out = write_group<3>(decoder, chunk, firsts, seconds, count - 48, out);
  }
  return out;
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

FastRun run_chunks_avx512(Decoder& decoder, const std::uint8_t* p,
                          const std::uint8_t* end, std::uint64_t offset,
                          std::uint64_t lines, std::uint8_t* out) {
  return run_chunks<classify64_avx512, write_codes_avx512>(decoder, p, end,
                                                           offset, lines, out);
}

}  // namespace veldo::utf8
