// The AVX-512 kernel: the byte classes of a chunk at once, compared into
// masks; dense tables converted by byte permutes (VBMI). BMI, BMI2 and
// POPCNT serve the bit arithmetic.
#define VELDO_KERNEL_TARGET \
  "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"
#include <immintrin.h>

#include "driver/kernels/chunk_loop.h"

VELDO_KERNEL_CODE_BEGIN
namespace veldo {

namespace {

// A whole chunk in one vector.
struct Lanes64 {
  __m512i v;

  static Lanes64 load(const std::uint8_t* p) { return {_mm512_loadu_si512(p)}; }
  static Lanes64 splat(int c) {
    return {_mm512_set1_epi8(static_cast<char>(c))};
  }
  Lanes64 operator-(Lanes64 b) const { return {_mm512_sub_epi8(v, b.v)}; }
  Lanes64 operator|(Lanes64 b) const { return {_mm512_or_si512(v, b.v)}; }
  // The compares give masks, one bit a byte, at once.
  static std::uint64_t equal(Lanes64 a, Lanes64 b) {
    return _mm512_cmpeq_epi8_mask(a.v, b.v);
  }
  static std::uint64_t at_most(Lanes64 a, Lanes64 b) {
    return _mm512_cmple_epu8_mask(a.v, b.v);
  }
};

// A chunk goes out as one or two 64-byte stores: expand spreads its bytes
// over the output places that hold bytes, and the other places keep the
// CRs they were filled with.
std::uint8_t* insert64(std::uint8_t* o, const std::uint8_t* p, std::size_t n,
                       std::uint64_t bare) {
  const __m512i v = _mm512_loadu_si512(p);
  if (bare == 0) {
    _mm512_storeu_si512(o, v);
    return o + n;
  }
  // Give every byte two places, one for a CR (even) and its own (odd);
  // keep the CR places of bare LFs only. Squeezing the odd pattern through
  // what is kept marks the byte places of the output. Each half of the
  // chunk fills 32 places plus one per bare LF in it.
  const std::uint64_t lo =
      _pext_u64(odd_bits, _pdep_u64(bare, even_bits) | odd_bits);
  const std::uint64_t hi =
      _pext_u64(odd_bits, _pdep_u64(bare >> 32, even_bits) | odd_bits);
  const unsigned lo_places =
      32 + static_cast<unsigned>(_mm_popcnt_u64(bare & 0xFFFFFFFF));
  const std::uint64_t first = lo_places < 64 ? lo | hi << lo_places : lo;
  const std::uint64_t second = hi >> (64 - lo_places);
  const __m512i crs = _mm512_set1_epi8('\r');
  _mm512_storeu_si512(o, _mm512_mask_expand_epi8(crs, first, v));
  const __m512i rest = _mm512_loadu_si512(p + _mm_popcnt_u64(first));
  _mm512_storeu_si512(o + 64, _mm512_mask_expand_epi8(crs, second, rest));
  return o + n + static_cast<std::size_t>(_mm_popcnt_u64(bare));
}

// The converted trail of every trail byte 0x80 to 0xFF after each lead,
// 0 where the code stays, as two 64-byte halves for a byte permute; and
// the lead each table's codes take. No code of the tables has a trail
// below 0x80.
struct PermuteTables {
  std::uint8_t trails[2][128];
  std::uint8_t leads[2];
};
constexpr PermuteTables permute_tables = [] {
  PermuteTables t{};
  for (int table = 0; table < 2; ++table) {
    for (int trail = 0; trail < 256; ++trail) {
      const std::uint16_t to = converted_codes[table][trail];
      if (to == 0) continue;
      if (trail < 0x80) throw "a trail below 0x80 converts";
      // The bare LFs are found on the bytes as loaded (Classes, below).
      if ((to >> 8) == '\r' || (to & 0xFF) == '\r') throw "a code takes a CR";
      if (t.leads[table] != 0 && t.leads[table] != to >> 8) {
        throw "the codes of one table take different leads";
      }
      t.leads[table] = static_cast<std::uint8_t>(to >> 8);
      t.trails[table][trail - 0x80] = static_cast<std::uint8_t>(to);
    }
  }
  return t;
}();

// A chunk with a few codes converts them one by one; one thick with them,
// a table drawn with the vendor codes, all at once with byte permutes.
// Inlined: a call would clobber the vector registers the loop keeps, the
// chunk before among them.
__attribute__((always_inline)) inline void convert64(std::uint8_t* p,
                                                     std::uint64_t hits) {
  if (_mm_popcnt_u64(hits) < 4) {
    convert_by_lookup(p, hits);
    return;
  }
  const std::uint64_t edge = hits & std::uint64_t{1} << 63;
  hits &= ~edge;
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i* const box = reinterpret_cast<const __m512i*>(
      permute_tables.trails[convertible_index(box_lead)]);
  const __m512i* const sym = reinterpret_cast<const __m512i*>(
      permute_tables.trails[convertible_index(sym_lead)]);
  // The permute takes each byte's low 7 bits as the index: trail - 0x80.
  const __m512i box_trails = _mm512_permutex2var_epi8(
      _mm512_loadu_si512(box), v, _mm512_loadu_si512(box + 1));
  const __m512i sym_trails = _mm512_permutex2var_epi8(
      _mm512_loadu_si512(sym), v, _mm512_loadu_si512(sym + 1));
  const std::uint64_t sym_leads = _mm512_mask_test_epi8_mask(
      hits, v,
      _mm512_set1_epi8(static_cast<char>(convertible_index(sym_lead))));
  const __m512i trails =
      _mm512_mask_blend_epi8(sym_leads << 1, box_trails, sym_trails);
  const std::uint64_t converts = (hits << 1) & _mm512_movepi8_mask(v) &
                                 _mm512_test_epi8_mask(trails, trails);
  const __m512i leads = _mm512_mask_blend_epi8(
      sym_leads,
      _mm512_set1_epi8(
          static_cast<char>(permute_tables.leads[convertible_index(box_lead)])),
      _mm512_set1_epi8(static_cast<char>(
          permute_tables.leads[convertible_index(sym_lead)])));
  _mm512_mask_storeu_epi8(p, converts | converts >> 1,
                          _mm512_mask_blend_epi8(converts >> 1, trails, leads));
  // The code whose trail is in the next chunk, after the vector's load and
  // store: a load of bytes that a store still in flight has written in
  // part waits until the store is done.
  if (edge != 0) convert_by_lookup(p, edge);
}

}  // namespace

// The compares give masks at once: ctrl_z is one more. The bare LFs come
// from one masked compare on the bytes one place before, which the chunk
// before holds, in place of a CR mask and its shift: a mask fewer to move
// out of the mask registers. Conversions change no CR, so the bytes as
// loaded serve.
constexpr bool classes_end = true;
struct Classes {
  __m512i before;  // the chunk before: for the first, a CR or not

  explicit Classes(bool block_after_cr)
      : before(_mm512_maskz_set1_epi8(
            block_after_cr ? std::uint64_t{1} << 63 : 0, '\r')) {}

  ChunkMasks operator()(const std::uint8_t* p) {
    const Lanes64 v = Lanes64::load(p);
    // Bytes 48..63 of before, then those of v: shifted by one in each lane.
    const __m512i prior = _mm512_alignr_epi8(
        v.v, _mm512_maskz_alignr_epi64(0xFF, v.v, before, 6), 15);
    before = v.v;
    ChunkMasks m{};
    m.lead = lead_bytes(v);
    m.convertible = convertible_bytes(v);
    m.bare = _mm512_mask_cmpneq_epi8_mask(
        Lanes64::equal(v, Lanes64::splat('\n')), prior, _mm512_set1_epi8('\r'));
    m.end = Lanes64::equal(v, Lanes64::splat(ctrl_z));
    return m;
  }
};
VELDO_KERNEL(avx512,
             (filter_chunks<Classes, insert64, convert64, classes_end>));

}  // namespace veldo
VELDO_KERNEL_CODE_END
