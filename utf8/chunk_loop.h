// The fast path's loop over the chunks of a call, written once and
// compiled into each kernel file with that file's instruction set.
// Everything here has internal linkage: a copy compiled for one
// instruction set can then never stand in for another.
#pragma once

#include <bit>
#include <cstring>

#include "driver/kernels/chunk_loop.h"
#include "utf8/decode.h"

VELDO_KERNEL_CODE_BEGIN
namespace veldo::utf8 {
namespace {

struct ChunkMasks {
  std::uint64_t lead;  // is_cp932_lead
  std::uint64_t high;  // 0x80 and up
  std::uint64_t lf;
  std::uint64_t cr;
};

// The chunk's partners come from partners() of the block kernels
// (driver/kernels/chunk_loop.h), for CP932's leads: a lead takes the byte
// after it. Where that byte is no trail, the table has no entry for the
// lead, and the loop stops there.

// Where a chunk's codes were written up to: the end of what was written,
// the start of the first code the table does not write, or 64, and the
// end of the marks listed.
struct CodesWritten {
  std::uint8_t* out;
  int stop;
  MarkPlace* marks;
};

// The chunk's codes, one at a time by the table.
inline CodesWritten write_codes_one_by_one(const ChunkCodes& chunk,
                                           std::uint8_t* out) {
  const std::uint8_t* const p = chunk.p;
  MarkPlace* marks = chunk.marks;
  for (std::uint64_t starts = chunk.starts; starts != 0; starts &= starts - 1) {
    const int i = std::countr_zero(starts);
    const std::uint32_t row = fast_rows[p[i]];
    const std::uint32_t e =
        fast_entries[(row & 0xFFFF) + (p[i + 1] & row >> 16)];
    if (e == 0) [[unlikely]] {
      return {out, i, marks};
    }
    std::memcpy(out, &e, 4);
    out += e >> 24 & 3;
    if ((e & marked) != 0) [[unlikely]] {
      *marks++ = {p + i, code_at(p + i),
                  chunk.lines + lines_below(chunk.lf, i)};
    }
  }
  return {out, 64, marks};
}

// A lead's partner is a trail, never an LF: the LFs a chunk takes are its
// own, those before the code it stops at.
static_assert(!is_cp932_trail('\n'));

// The loop runs a chunk ahead: the next chunk's classes, and what the
// kernel works out of its codes before it looks them up (look_ahead, from
// the chunk's bytes and its starts), come before this chunk's lookups and
// stores, so that the two overlap where the processor runs them. What is
// worked out ahead goes into one of two places that take turns, and is
// never copied: a kernel may store it there and read it back a round
// later, long after the store. The next chunk is read only where the call
// holds it, and before this chunk's text is written, which never lies over
// bytes not yet read.
template <ChunkMasks (*classify64)(const std::uint8_t*), class Ahead,
          void (*look_ahead)(const std::uint8_t* p, std::uint64_t starts,
                             Ahead& ahead),
          CodesWritten (*write_codes)(const ChunkCodes&, const Ahead&,
                                      std::uint8_t*)>
FastRun run_chunks_ahead(const std::uint8_t* p, const std::uint8_t* end,
                         std::uint8_t* out, MarkPlace* const marks) {
  // A chunk's classes and starts: one of ASCII with no CR, and no lead's
  // partner first, is copied as it is. Kept in registers, and copied.
  struct Chunk {
    ChunkMasks m;
    std::uint64_t starts;
    bool plain;
  };
  const auto take = [](const std::uint8_t* q, bool partner, Ahead& ahead) {
    Chunk c{classify64(q), 0, false};
    c.plain = !partner && (c.m.high | c.m.cr) == 0;
    if (!c.plain) {
      c.starts = ~partners(c.m.lead, partner);
      look_ahead(q, c.starts, ahead);
    }
    return c;
  };
  bool partner = false;  // the chunk's first byte is a lead's partner
  std::uint64_t lines = 0;
  MarkPlace* listed = marks;
  if (end - p < fast_run_least) return {p, out, 0, 0};
  Ahead ahead[2];
  int now = 0;
  Chunk chunk = take(p, partner, ahead[now]);
  for (;;) {
    if (listed - marks > mark_places - 64) break;
    const bool next_partner = next_is_partner(chunk.m.lead, partner);
    const bool more = end - (p + 64) >= fast_run_least;
    Chunk next{};
    if (more) next = take(p + 64, next_partner, ahead[now ^ 1]);
    if (chunk.plain) {
      std::memcpy(out, p, 64);
      out += 64;
    } else {
      const CodesWritten w = write_codes(
          {p, chunk.starts, chunk.m.lf, lines, listed}, ahead[now], out);
      out = w.out;
      listed = w.marks;
      if (w.stop < 64) {
        return {p + w.stop, out, lines + lines_below(chunk.m.lf, w.stop),
                static_cast<int>(listed - marks)};
      }
    }
    lines += count_bits(chunk.m.lf);
    partner = next_partner;
    p += 64;
    if (!more) break;
    chunk = next;
    now ^= 1;
  }
  // The last chunk's last code may end on the byte after it.
  return {partner ? p + 1 : p, out, lines, static_cast<int>(listed - marks)};
}

// For a kernel that works out nothing ahead.
struct NothingAhead {};
inline void nothing_ahead(const std::uint8_t*, std::uint64_t, NothingAhead&) {}
template <CodesWritten (*write_codes)(const ChunkCodes&, std::uint8_t*)>
CodesWritten with_nothing_ahead(const ChunkCodes& chunk, const NothingAhead&,
                                std::uint8_t* out) {
  return write_codes(chunk, out);
}
template <ChunkMasks (*classify64)(const std::uint8_t*),
          CodesWritten (*write_codes)(const ChunkCodes&, std::uint8_t*)>
FastRun run_chunks(const std::uint8_t* p, const std::uint8_t* end,
                   std::uint8_t* out, MarkPlace* const marks) {
  return run_chunks_ahead<classify64, NothingAhead, nothing_ahead,
                          with_nothing_ahead<write_codes>>(p, end, out, marks);
}

}  // namespace
}  // namespace veldo::utf8
VELDO_KERNEL_CODE_END
