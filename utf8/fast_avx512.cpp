// The fast path for AVX-512 (with BW, VBMI, VBMI2, BMI2): the chunk's classes
// by byte compares, and its codes sixteen at a time. Their first and second
// bytes are packed out of the chunk by its starts, and their table indexes
// worked out by byte permutes and stored, a chunk ahead; their entries are
// looked up one by one from the stored indexes, and the bytes of each
// entry that its length keeps are packed together and stored. A group of
// sixteen with a code the table does not write goes one code at a time, up
// to that code, where the loop stops.
#define VELDO_KERNEL_TARGET \
  "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"
#include <immintrin.h>

#include "utf8/chunk_loop.h"

VELDO_KERNEL_CODE_BEGIN
namespace veldo::utf8 {

namespace {

// The high byte of each first byte's row in the table, fast_rows: a
// lead's place among the leads, CR's row, or the byte row. A lead's row
// and CR's are indexed by the byte after, the byte row by the byte itself.
inline constexpr auto row_high = [] {
  std::array<std::uint8_t, 256> high{};
  for (int c = 0; c < 256; ++c) {
    high[c] = static_cast<std::uint8_t>(fast_rows[c] >> 8);
  }
  return high;
}();
static_assert([] {
  for (int c = 0; c < 256; ++c) {
    const std::uint32_t low = row_high[c] == byte_row ? c : 0;
    if ((fast_rows[c] & 0xFFFF) != (std::uint32_t{row_high[c]} << 8 | low)) {
      return false;
    }
  }
  return true;
}());

// Quarter q of row_high, for the byte permutes.
[[gnu::always_inline]] inline __m512i quarter(int q) {
  return _mm512_loadu_si512(row_high.data() + 64 * q);
}

// The table indexes of a chunk's codes, into at[0] to at[63], from their
// first and second bytes: each first byte's row by a byte permute over
// row_high, then the byte after it, or the first byte itself in the byte
// row. Each index is its row in the high byte and its column in the low.
[[gnu::always_inline]] inline void store_indexes(__m512i firsts,
                                                 __m512i seconds,
                                                 std::uint16_t* at) {
  const __m512i row = _mm512_mask_blend_epi8(
      _mm512_movepi8_mask(firsts),
      _mm512_permutex2var_epi8(quarter(0), firsts, quarter(1)),
      _mm512_permutex2var_epi8(quarter(2), firsts, quarter(3)));
  const __m512i column = _mm512_mask_blend_epi8(
      _mm512_cmpneq_epi8_mask(row,
                              _mm512_set1_epi8(static_cast<char>(byte_row))),
      firsts, seconds);
  // The byte pairs are made in each 128 bits: the quarters are put in the
  // order 0 4 1 5 2 6 3 7 first, so that the indexes come out in order.
  const __m512i order = _mm512_set_epi64(7, 3, 6, 2, 5, 1, 4, 0);
  const __m512i rows = _mm512_maskz_permutexvar_epi64(0xFF, order, row);
  const __m512i columns = _mm512_maskz_permutexvar_epi64(0xFF, order, column);
  _mm512_storeu_si512(at, _mm512_unpacklo_epi8(columns, rows));
  _mm512_storeu_si512(at + 32, _mm512_unpackhi_epi8(columns, rows));
}

// The entries of sixteen codes, as they are found in the table.
struct Group {
  __m512i entries;
  __mmask16 live;  // the codes there are
};

// The codes of a chunk that fit in the groups looked up, from code 16 * g
// on: count - 16 * g of them, at most 16, at least none.
[[gnu::always_inline]] inline __mmask16 live_codes(int count, int g) {
  const int n = count - 16 * g;
  return static_cast<__mmask16>(
      _bzhi_u32(0xFFFF, static_cast<unsigned>(n < 0 ? 0 : n)));
}

// Whether a group holds a code the table does not write or a mark.
[[gnu::always_inline]] inline __mmask16 not_plain(const Group& group) {
  return _mm512_mask_cmplt_epi32_mask(group.live, group.entries,
                                      _mm512_set1_epi32(plain_least));
}

// Stores the bytes of the group's entries that their lengths keep, packed
// together; returns their end.
[[gnu::always_inline]] inline std::uint8_t* put_group(const Group& group,
                                                      std::uint8_t* out) {
  const __m512i e = _mm512_maskz_mov_epi32(group.live, group.entries);
  // Byte j of an entry is kept where j is below its length, which byte 3
  // holds in its low two bits: byte 3 copied to each byte of the entry.
  const __m512i length = _mm512_and_si512(
      _mm512_shuffle_epi8(
          e, _mm512_set4_epi32(0x0F0F0F0F, 0x0B0B0B0B, 0x07070707, 0x03030303)),
      _mm512_set1_epi8(3));
  const __mmask64 kept =
      _mm512_cmplt_epu8_mask(_mm512_set1_epi32(0x03020100), length);
  const int n = static_cast<int>(_mm_popcnt_u64(kept));
  _mm512_mask_storeu_epi8(out, _bzhi_u64(~std::uint64_t{0}, n),
                          _mm512_maskz_compress_epi8(kept, e));
  return out + n;
}

// Sixteen codes of the chunk from code 16 * g on, one group, where the
// group may hold marks or a code the table does not write.
CodesWritten write_group(const ChunkCodes& chunk, int g, const Group& group,
                         std::uint8_t* out) {
  const __m512i e = group.entries;
  if (_mm512_mask_testn_epi32_mask(group.live, e, e) != 0) {
    ChunkCodes codes = chunk;
    codes.starts = _pdep_u64(std::uint64_t{group.live} << 16 * g, chunk.starts);
    return write_codes_one_by_one(codes, out);
  }
  out = put_group(group, out);
  const __mmask16 marked_lanes =
      _mm512_mask_cmplt_epi32_mask(group.live, e, _mm512_setzero_si512());
  MarkPlace* marks = chunk.marks;
  for (unsigned m = marked_lanes; m != 0; m &= m - 1) {
    const std::uint64_t bit = _pdep_u64(
        std::uint64_t{1} << (16 * g + __builtin_ctz(m)), chunk.starts);
    const int i = static_cast<int>(_tzcnt_u64(bit));
    *marks++ = {chunk.p + i, code_at(chunk.p + i),
                chunk.lines + lines_below(chunk.lf, i)};
  }
  return {out, 64, marks};
}

// The entries of the four indexes from at[0], each inserted into its lane
// from memory: one load and one insert an entry. (GCC builds
// _mm_set_epi32 as two pairs and a shuffle, which ran slower.)
[[gnu::always_inline]] inline __m128i four_entries(const std::uint16_t* at) {
  __m128i v = _mm_cvtsi32_si128(static_cast<int>(fast_entries[at[0]]));
  v = _mm_insert_epi32(v, static_cast<int>(fast_entries[at[1]]), 1);
  v = _mm_insert_epi32(v, static_cast<int>(fast_entries[at[2]]), 2);
  return _mm_insert_epi32(v, static_cast<int>(fast_entries[at[3]]), 3);
}

// The entries of the eight indexes from at[0], built in a register from
// loads: the indexes are read from where the chunk ahead stored them, a
// round of the loop earlier, so the loads do not wait for the stores, and
// no index is taken out of a vector. A vector load of entries just stored
// one by one would wait for those stores; a gather costs more than the
// loads on the Zen 4 this was measured on.
[[gnu::always_inline]] inline __m256i eight_entries(const std::uint16_t* at) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(four_entries(at)),
                                 four_entries(at + 4), 1);
}

// The entries of the sixteen indexes from at[0].
[[gnu::always_inline]] inline __m512i sixteen_entries(const std::uint16_t* at) {
  return _mm512_maskz_inserti64x4(0xFF,
                                  _mm512_castsi256_si512(eight_entries(at)),
                                  eight_entries(at + 8), 1);
}

// The entries of the eight indexes from at[0], in the low lanes, the
// others 0, for a group of eight codes at most.
[[gnu::always_inline]] inline __m512i first_eight_entries(
    const std::uint16_t* at) {
  return _mm512_maskz_mov_epi64(0x0F,
                                _mm512_castsi256_si512(eight_entries(at)));
}

// The chunk's codes group by group, up to the code where the loop stops,
// with their marks. Out of line: the registers of the straight path stay
// its own.
[[gnu::noinline]] CodesWritten write_groups(const ChunkCodes& chunk,
                                            const std::uint16_t* indexes,
                                            int count, std::uint8_t* out) {
  const Group groups[4] = {
      {sixteen_entries(indexes), live_codes(count, 0)},
      {sixteen_entries(indexes + 16), live_codes(count, 1)},
      {sixteen_entries(indexes + 32), live_codes(count, 2)},
      {sixteen_entries(indexes + 48), live_codes(count, 3)},
  };
  MarkPlace* marks = chunk.marks;
  for (int g = 0; 16 * g < count; ++g) {
    ChunkCodes codes = chunk;
    codes.marks = marks;
    const CodesWritten w = write_group(codes, g, groups[g], out);
    if (w.stop < 64) return w;
    out = w.out;
    marks = w.marks;
  }
  return {out, 64, marks};
}

// A chunk's table indexes, stored when the loop looks ahead at it and read
// a round later, and its count of codes. Stored unaligned: MinGW's GCC
// does not align the stack for locals of 64 bytes.
struct Indexes {
  std::uint16_t at[64];
  int count;
};

// The first and second bytes of the chunk's codes packed out by their
// starts, and their indexes. Past count, the bytes are 0: their index is
// that of the byte 0.
[[gnu::always_inline]] inline void indexes_ahead(const std::uint8_t* p,
                                                 std::uint64_t starts,
                                                 Indexes& codes) {
  const __m512i x = _mm512_loadu_si512(p);
  const __m512i y = _mm512_loadu_si512(p + 1);
  store_indexes(_mm512_maskz_compress_epi8(starts, x),
                _mm512_maskz_compress_epi8(starts, y), codes.at);
  codes.count = static_cast<int>(_mm_popcnt_u64(starts));
}

// The chunk's codes, sixteen at a time in four groups. A chunk of more
// than 48 codes goes group by group. Else the first three are looked up
// whatever the count (a chunk of Japanese text holds 32 to 48 codes, and
// the branches on the count cost more than the lookups they save), the
// third only for its first eight codes where the chunk holds no more than
// 40: nearly every chunk of Japanese text holds 33 to 40 codes, so that
// branch is foreseen, and it saves a sixth of the lookups; where
// none holds a mark or a code the table does not write, they are stored
// one after another with no branch; else group by group, up to the code
// where the loop stops.
[[gnu::always_inline]] inline CodesWritten write_codes_avx512(
    const ChunkCodes& chunk, const Indexes& codes, std::uint8_t* out) {
  const int count = codes.count;
  if (count > 48) return write_groups(chunk, codes.at, count, out);
  const Group g0 = {sixteen_entries(codes.at), live_codes(count, 0)};
  const Group g1 = {sixteen_entries(codes.at + 16), live_codes(count, 1)};
  const Group g2 = {count <= 40 ? first_eight_entries(codes.at + 32)
                                : sixteen_entries(codes.at + 32),
                    live_codes(count, 2)};
  if ((not_plain(g0) | not_plain(g1) | not_plain(g2)) == 0) {
    out = put_group(g0, out);
    out = put_group(g1, out);
    return {put_group(g2, out), 64, chunk.marks};
  }
  return write_groups(chunk, codes.at, count, out);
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
    "avx512", kernel_needs,
    run_chunks_ahead<classify64_avx512, Indexes, indexes_ahead,
                     write_codes_avx512>};

}  // namespace veldo::utf8
VELDO_KERNEL_CODE_END
