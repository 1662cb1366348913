// veldo-utf8's fast path: its table, and its kernels, one for each
// instruction set, chosen at run time. Their loop is in chunk_loop.h.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/kernels/instruction_sets.h"
#include "utf8/cp932.h"

namespace veldo::utf8 {

static_assert(std::endian::native == std::endian::little,
              "a table entry is stored as its bytes in memory order");

// An entry: the code's UTF-8 bytes in its low three bytes, their count in
// bits 24-25, and bit 30, set in every entry the fast path writes; bit 31
// as well for a mark, whose place the fast path lists for the tally; 0 for
// a code it leaves to the definition: a 外字, which the decoder counts,
// and a lead with no trail. It is stored as four bytes whatever its
// length: the fourth lands where the next code goes.
inline constexpr std::uint32_t written = std::uint32_t{1} << 30;
inline constexpr std::uint32_t marked = std::uint32_t{1} << 31;
constexpr std::uint32_t entry_of(std::uint16_t v) {
  std::uint8_t bytes[max_utf8_per_code] = {};
  const std::uint8_t* const end = put_utf8(v, bytes);
  const auto n = static_cast<std::uint32_t>(end - bytes);
  return written | n << 24 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[1]} << 8 | bytes[0];
}

inline constexpr std::uint32_t marked_entry = entry_of(mark_scalar) | marked;

// An entry the fast path writes as it is, as a signed number, is at least
// plain_least; a mark's is negative, and 0 is below: one compare finds
// both a mark and a code with no entry.
inline constexpr std::int32_t plain_least = static_cast<std::int32_t>(written);
static_assert(plain_least > 0 && static_cast<std::int32_t>(marked) < 0 &&
              (written & marked) == 0);

// The table: a row of 256 for each lead and for CR, indexed by the byte
// after it, then a row indexed by the first byte itself.
inline constexpr int cr_row = cp932_lead_count;
inline constexpr int byte_row = cp932_lead_count + 1;
inline constexpr auto fast_entries = [] {
  std::array<std::uint32_t, (byte_row + 1) * 256> entries{};
  for (int lead = 0; lead < cp932_lead_count; ++lead) {
    if (is_gaiji_lead(cp932_leads[lead])) continue;
    for (int next = 0; next < 256; ++next) {
      const std::uint16_t v = cp932_pair_rows[lead][next];
      entries[lead * 256 + next] = v > not_a_trail     ? entry_of(v)
                                   : v == pair_refused ? marked_entry
                                                       : 0;
    }
  }
  // A CR that an LF follows is dropped.
  for (int next = 0; next < 256; ++next) {
    entries[cr_row * 256 + next] = next == '\n' ? written : entry_of('\r');
  }
  for (int c = 0; c < 256; ++c) {
    const std::uint16_t v = single_scalar(c);
    entries[byte_row * 256 + c] =
        c < 0x80 || v != 0 ? entry_of(v) : marked_entry;
  }
  return entries;
}();
// For each first byte: its row's start, and in bits 16-23 the mask for the
// byte after it (0 where the row is indexed by the first byte): a lead's
// row is its place among the leads.
inline constexpr auto fast_rows = [] {
  std::array<std::uint32_t, 256> rows{};
  for (int c = 0; c < 256; ++c) {
    const int lead = cp932_lead_index[c];
    rows[c] = lead != no_index ? lead * 256 | 0xFF << 16
              : c == '\r'      ? cr_row * 256 | 0xFF << 16
                               : byte_row * 256 + c;
  }
  return rows;
}();

// What fast_rows holds, as a kernel works it out in vector lanes: a lead's
// row is its distance from the first of its range, and the second range's
// rows follow the first's.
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
static_assert(fast_entries.size() <= 0x10000, "an index fits 16 bits");
static_assert(
    [] {
      for (const std::uint32_t e : fast_entries) {
        if (e != 0 && (e & written) == 0) return false;
      }
      return true;
    }(),
    "an entry is 0 or one the fast path writes");

// std::popcount, which without an instruction for it is a library call.
constexpr std::uint64_t count_bits(std::uint64_t x) {
  x -= x >> 1 & 0x5555555555555555;
  x = (x & 0x3333333333333333) + (x >> 2 & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return x * 0x0101010101010101 >> 56;
}
static_assert(count_bits(~std::uint64_t{0}) == 64 && count_bits(0x8421) == 4);

// The line ends of a chunk before its byte i.
constexpr std::uint64_t lines_below(std::uint64_t lf, int i) {
  return count_bits(lf & ((std::uint64_t{1} << i) - 1));
}

// A mark the fast path wrote: where its code starts, the code (a lead and
// its partner, or a single byte), and the LFs taken before it in the
// call. The code is read when the mark is written: by the end of the call
// the text written may lie over the bytes it came from.
struct MarkPlace {
  const std::uint8_t* at;
  std::uint16_t code;
  std::uint64_t lines;
};

// The code that starts at q.
constexpr std::uint16_t code_at(const std::uint8_t* q) {
  return is_cp932_lead(q[0]) ? static_cast<std::uint16_t>(q[0] << 8 | q[1])
                             : q[0];
}

// The marks one call lists at most: it returns before a chunk that might
// not fit.
inline constexpr int mark_places = 256;

// The codes of a chunk of 64 bytes at p, with the byte after it: bit i of
// starts set where a code starts at p[i]; its LFs, the LFs taken before
// it, and where its marks are listed.
struct ChunkCodes {
  const std::uint8_t* p;
  std::uint64_t starts;
  std::uint64_t lf;
  std::uint64_t lines;
  MarkPlace* marks;
};

// Where the chunks of a call ended: at a code's start, with nothing held
// (the first code the table does not write, the first after the last
// chunk, or the first of a chunk whose marks might not fit); the end of
// what was written, the LFs taken, and the marks listed.
struct FastRun {
  const std::uint8_t* p;
  std::uint8_t* out;
  std::uint64_t lines;
  int marks;
};

// The fast path takes chunks of 64 bytes while two bytes more follow: a
// code's lookup reads the byte after it.
inline constexpr std::ptrdiff_t fast_run_least = 64 + 2;

// Decodes the chunks of 64 bytes from p while fast_run_least bytes are
// left before end; p is at a code's start and nothing is held. Writes the
// codes by the table, lists the place of each mark in marks (room for
// mark_places), and stops at the first code it has no entry for. It may
// store four bytes for a code of three.
using FastLoop = FastRun (*)(const std::uint8_t* p, const std::uint8_t* end,
                             std::uint8_t* out, MarkPlace* marks);

// A code writer: its name, the instruction sets it needs beyond the
// build's (named in its file, as a block kernel's are), its loop.
struct CodeKernel {
  const char* name;
  InstructionSets needs;
  FastLoop run;
};

extern const CodeKernel scalar_code_kernel;
#if VELDO_UTF8_AVX2
extern const CodeKernel avx2_code_kernel;
#endif
#if VELDO_UTF8_AVX512
extern const CodeKernel avx512_code_kernel;
#endif

// The kernels this build has and this processor runs, slowest first.
std::span<const CodeKernel> code_kernels();
const CodeKernel& best_code_kernel();

}  // namespace veldo::utf8
