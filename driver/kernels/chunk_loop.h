// The loop every kernel runs over a block, written once and compiled into
// each kernel file for that kernel's instruction sets. A kernel brings two
// steps: the byte classes of 64 bytes, and the copy of 64 bytes with CRs
// put in.
//
// A kernel file names its instruction sets in VELDO_KERNEL_TARGET before
// it includes this header (the portable kernel names none), puts its own
// code between VELDO_KERNEL_CODE_BEGIN and VELDO_KERNEL_CODE_END and ends
// with VELDO_KERNEL. What this header and that code define is compiled for
// those sets and has internal linkage. What they include is compiled
// before the region, for the build's processor: the program keeps one
// copy of each inline library function, which then never holds an
// instruction of one kernel that another kernel's processor lacks.
#pragma once

#include <cstring>
#include <iterator>

#include "driver/filter.h"
#include "driver/kernels/instruction_sets.h"
#include "driver/kernels/kernels.h"

#define VELDO_STRING(x) #x
#define VELDO_PRAGMA(x) _Pragma(VELDO_STRING(x))
#if !defined(VELDO_KERNEL_TARGET)
#define VELDO_KERNEL_CODE_BEGIN
#define VELDO_KERNEL_CODE_END
#elif defined(__clang__)
#define VELDO_KERNEL_CODE_BEGIN      \
  VELDO_PRAGMA(clang attribute push( \
      __attribute__((target(VELDO_KERNEL_TARGET))), apply_to = function))
#define VELDO_KERNEL_CODE_END VELDO_PRAGMA(clang attribute pop)
#else
#define VELDO_KERNEL_CODE_BEGIN \
  VELDO_PRAGMA(GCC push_options) VELDO_PRAGMA(GCC target(VELDO_KERNEL_TARGET))
#define VELDO_KERNEL_CODE_END VELDO_PRAGMA(GCC pop_options)
#endif

// The kernel's descriptor, name_kernel, named name: its sets, its entry.
#define VELDO_KERNEL(name, entry) \
  extern const BlockKernel name##_kernel { #name, kernel_needs, entry }

VELDO_KERNEL_CODE_BEGIN
namespace veldo {
namespace {

#if defined(VELDO_KERNEL_TARGET)
constexpr InstructionSets kernel_needs = instruction_sets(VELDO_KERNEL_TARGET);
#else
constexpr InstructionSets kernel_needs = 0;
#endif

// The classifiers test each of the lead ranges.
static_assert(std::size(lead_ranges) == 2);

// The classes of 64 bytes.
struct ByteMasks {
  std::uint64_t lead;         // is_lead_byte
  std::uint64_t convertible;  // is_convertible_lead
  std::uint64_t lf;           // 0x0A
  std::uint64_t cr;           // 0x0D
};

using Classify64 = ByteMasks (*)(const std::uint8_t* p);

// What the loop needs of a chunk: its classes, with the LFs that have no
// CR before them in place of LF and CR.
struct ChunkMasks {
  std::uint64_t lead;
  std::uint64_t convertible;
  std::uint64_t bare;
  std::uint64_t end;  // ctrl_z, where the classes hold it
};

// A kernel's chunk classes: a new one for each block, made with whether
// the byte before the block is a CR, and called on its chunks in order,
// once each; it may keep what it needs of the chunk before. This one
// finds the bare LFs from the CR mask, which it keeps the last bit of; the
// end mark is left to memchr.
template <Classify64 classify64>
struct ClassesFromCrs {
  bool after_cr;  // the byte before the chunk is a CR
  explicit ClassesFromCrs(bool block_after_cr) : after_cr(block_after_cr) {}
  ChunkMasks operator()(const std::uint8_t* p) {
    const ByteMasks m = classify64(p);
    const std::uint64_t bare = m.lf & ~(m.cr << 1 | (after_cr ? 1 : 0));
    after_cr = (m.cr >> 63) != 0;
    return {m.lead, m.convertible, bare, 0};
  }
};

// Bytes in r: x - r.first wraps round, so they are exactly the bytes
// whose distance from r.first is at most r.last - r.first.
template <class Lanes>
auto in_range(Lanes v, ByteRange r) {
  return Lanes::at_most(v - Lanes::splat(r.first),
                        Lanes::splat(r.last - r.first));
}

// The lead bytes, and the bytes of a convertible lead's value (the two
// leads differ in their lowest bit alone: convert.h), as compare results.
template <class Lanes>
auto lead_bytes(Lanes v) {
  return in_range(v, lead_ranges[0]) | in_range(v, lead_ranges[1]);
}
template <class Lanes>
auto convertible_bytes(Lanes v) {
  return Lanes::equal(v | Lanes::splat(1), Lanes::splat(sym_lead));
}

// The classes of 64 bytes, a vector of Lanes::size bytes at a time. A
// lane type holds one vector of bytes: load, splat, - and |, and the
// compares at_most (unsigned) and equal, whose results combine by | and
// give one bit a byte by bits().
template <class Lanes>
ByteMasks classify_by_lanes(const std::uint8_t* p) {
  ByteMasks m{};
  for (std::size_t k = 0; k < 64; k += Lanes::size) {
    const Lanes v = Lanes::load(p + k);
    m.lead |= Lanes::bits(lead_bytes(v)) << k;
    m.convertible |= Lanes::bits(convertible_bytes(v)) << k;
    m.lf |= Lanes::bits(Lanes::equal(v, Lanes::splat('\n'))) << k;
    m.cr |= Lanes::bits(Lanes::equal(v, Lanes::splat('\r'))) << k;
  }
  return m;
}

// Copies the n bytes at p (n at most 64) to o with a CR before each byte
// whose bit is set in bare (bits past n are 0); returns the end of what
// it wrote. May read 128 bytes from p and write 128 from o.
using Insert64 = std::uint8_t* (*)(std::uint8_t* o, const std::uint8_t* p,
                                   std::size_t n, std::uint64_t bare);

// Converts, in the chunk at p, the codes whose leads' bits are set in hits:
// bit i set means p[i] is a convertible lead that starts a pair, with its
// trail at p[i + 1] (which may be the next chunk's first byte).
using Convert64 = void (*)(std::uint8_t* p, std::uint64_t hits);

constexpr std::uint64_t even_bits = 0x5555555555555555;
constexpr std::uint64_t odd_bits = ~even_bits;

// The lowest set bit's place, 64 for none.
inline int lowest_bit(std::uint64_t x) {
  return x == 0 ? 64 : __builtin_ctzll(x);
}

// The bytes that are the partner of the byte before. Within a run of lead
// bytes that follows a byte that is no lead (or a partner), the bytes
// alternate: start, partner, start ... Adding each run's first bit to the
// lead mask, for the runs that begin on an even bit, clears those runs and
// leaves the odd-begun ones: the two kinds then get their partners from
// the odd and the even bits respectively.
inline std::uint64_t partners(std::uint64_t lead, bool first_is_partner) {
  const std::uint64_t p0 = first_is_partner ? 1 : 0;
  lead &= ~p0;  // a partner begins no run
  const std::uint64_t run_starts = lead & ~(lead << 1);
  const std::uint64_t sum = lead + (run_starts & even_bits);
  const std::uint64_t even_runs = lead & ~sum;
  const std::uint64_t odd_runs = lead & sum;
  return ((even_runs << 1) & odd_bits) | ((odd_runs << 1) & even_bits) | p0;
}

// Whether the byte after 64 bytes is a partner: whether their last byte
// starts a pair. It does when the run of lead bytes it ends is odd, the
// run's first byte being a start; in 64 lead bytes, when the first is a
// partner. What one chunk hands the next then waits on a count of bits,
// not on the whole partner mask.
inline bool next_is_partner(std::uint64_t lead, bool first_is_partner) {
  if (lead == ~std::uint64_t{0}) return first_is_partner;
  return (__builtin_clzll(~lead) & 1) != 0;
}

// One code at a time, through the lookup table.
inline void convert_by_lookup(std::uint8_t* p, std::uint64_t hits) {
  for (; hits != 0; hits &= hits - 1) {
    std::uint8_t* const code = p + lowest_bit(hits);
    const std::uint16_t to =
        converted_codes[convertible_index(code[0])][code[1]];
    code[0] = to != 0 ? static_cast<std::uint8_t>(to >> 8) : code[0];
    code[1] = to != 0 ? static_cast<std::uint8_t>(to) : code[1];
  }
}

// Copies 64 bytes, whatever part of them is wanted: fixed-size copies
// cost less than the mispredicted loop exits of copies sized to each line.
inline void copy64(std::uint8_t* dst, const std::uint8_t* src) {
  std::memcpy(dst, src, 64);
}

// The state the loop carries from chunk to chunk.
struct ChunkState {
  bool starts_on_partner;  // the chunk's first byte is a partner
  std::uint8_t* o;         // where the text goes from the first bare LF on
};

// One chunk of len bytes at s + base: 64, or up to 64 for the block's
// last chunk, which leaves a code starting at its last byte alone (the
// partner lies beyond the block).
template <Insert64 insert64, Convert64 convert64, bool last>
__attribute__((always_inline)) inline void filter_chunk(
    std::uint8_t* s, std::size_t base, std::size_t len, const ChunkMasks& m,
    ChunkState& state, std::uint8_t* out) {
  const bool partner_in = state.starts_on_partner;
  state.starts_on_partner = last && len < 64
                                ? (partners(m.lead, partner_in) >> len & 1) != 0
                                : next_is_partner(m.lead, partner_in);
  std::uint64_t hits = m.convertible & ~partners(m.lead, partner_in);
  if (last) hits &= ~(std::uint64_t{1} << (len - 1));
  if (hits != 0) convert64(s + base, hits);

  if (state.o == nullptr) {
    if (m.bare == 0 || out == nullptr) return;
    // Fixed-size copies: the loop makes no call, so the kernel's
    // constants stay in registers.
    for (std::size_t i = 0; i < base; i += 64) copy64(out + i, s + i);
    state.o = out + base;
  }
  state.o = insert64(state.o, s + base, len, m.bare);
}

// The masks of the first len bytes alone.
inline ChunkMasks first_bytes(ChunkMasks m, std::size_t len) {
  const std::uint64_t keep =
      len < 64 ? (std::uint64_t{1} << len) - 1 : ~std::uint64_t{0};
  return {m.lead & keep, m.convertible & keep, m.bare & keep, m.end & keep};
}

// The loop. The end mark is found among the classes when classes_end says
// they hold it: a compare more for each chunk where the compares give
// masks at once (AVX-512). Else memchr finds it first, which costs less
// than a compare and a move for each 16 or 32 bytes.
template <class Classes, Insert64 insert64,
          Convert64 convert64 = convert_by_lookup, bool classes_end = false>
FilteredBlock filter_chunks(std::uint8_t* s, std::size_t n, TextCarry& carry,
                            std::uint8_t* out) {
  if (!classes_end) {
    const void* end = std::memchr(s, ctrl_z, n);
    if (end != nullptr) n = static_cast<const std::uint8_t*>(end) - s;
  }
  ChunkState state{carry.starts_on_partner, nullptr};
  Classes classes(carry.starts_after_cr);
  ChunkMasks m{};
  bool at_end_mark = false;
  std::size_t base = 0;
  for (; base + 64 < n; base += 64) {
    m = classes(s + base);
    if (m.end != 0) {  // the text ends in this chunk: it is the last
      n = base + static_cast<std::size_t>(lowest_bit(m.end));
      at_end_mark = true;
      break;
    }
    filter_chunk<insert64, convert64, false>(s, base, 64, m, state, out);
  }
  if (base < n) {
    if (!at_end_mark) {
      std::uint8_t tail[64] = {};  // zero bytes belong to no class
      std::memcpy(tail, s + base, n - base);
      m = classes(tail);
      if (m.end != 0) n = base + static_cast<std::size_t>(lowest_bit(m.end));
    }
    if (base < n) {
      filter_chunk<insert64, convert64, true>(
          s, base, n - base, first_bytes(m, n - base), state, out);
    }
  }
  carry.starts_on_partner = state.starts_on_partner;
  // The text's last byte is the next block's byte before.
  if (n > 0) carry.starts_after_cr = s[n - 1] == '\r';
  if (state.o == nullptr) return {false, n, n};
  return {true, static_cast<std::size_t>(state.o - out), n};
}

// CR insertion in 64-byte copies, for kernels with no byte expand (the
// portable, SSE2 and AVX2 ones). Most chunks hold one or two line ends:
// those two steps take no branch (with no LF left, a step copies up to the
// chunk's end and adds no CR); a loop takes any more.
inline std::uint8_t* insert64_by_copies(std::uint8_t* o, const std::uint8_t* p,
                                        std::size_t n, std::uint64_t bare) {
  if (bare == 0) {
    copy64(o, p);
    return o + n;
  }
  std::size_t from = 0;
  for (int step = 0; step < 2; ++step) {
    const std::size_t lf = static_cast<std::size_t>(lowest_bit(bare));
    const std::size_t i = lf < n ? lf : n;
    copy64(o, p + from);
    o += i - from;
    *o = '\r';
    o += bare != 0 ? 1 : 0;
    from = i;
    bare &= bare - 1;
  }
  for (; bare != 0; bare &= bare - 1) {
    const std::size_t i = static_cast<std::size_t>(lowest_bit(bare));
    copy64(o, p + from);
    o += i - from;
    *o++ = '\r';
    from = i;
  }
  copy64(o, p + from);
  return o + (n - from);
}

}  // namespace
}  // namespace veldo
VELDO_KERNEL_CODE_END
