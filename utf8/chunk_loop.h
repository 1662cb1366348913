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
// after it. Where that byte is no trail, CP932 decodes it by itself; it is
// no lead either, so the pairing after it is the same, and the definition
// decodes the two (by_definition).

// The chunk's codes, one at a time by the table.
inline std::uint8_t* write_codes_one_by_one(Decoder& decoder,
                                            const ChunkCodes& chunk,
                                            std::uint8_t* out) {
  const std::uint8_t* const p = chunk.p;
  for (std::uint64_t starts = chunk.starts; starts != 0; starts &= starts - 1) {
    const int i = std::countr_zero(starts);
    const std::uint32_t row = fast_rows[p[i]];
    const std::uint32_t e =
        fast_entries[(row & 0xFFFF) + (p[i + 1] & row >> 16)];
    if (e == 0) [[unlikely]] {
      out = decoder.by_definition(p + i, chunk.offset + i,
                                  chunk.lines + lines_below(chunk.lf, i), out);
      continue;
    }
    std::memcpy(out, &e, 4);
    out += e >> 24 & 3;
    if ((e & marked) != 0) [[unlikely]] {
      decoder.tally_mark(p + i, chunk.offset + i,
                         chunk.lines + lines_below(chunk.lf, i));
    }
  }
  return out;
}

template <ChunkMasks (*classify64)(const std::uint8_t*),
          std::uint8_t* (*write_codes)(Decoder&, const ChunkCodes&,
                                       std::uint8_t*)>
FastRun run_chunks(Decoder& decoder, const std::uint8_t* p,
                   const std::uint8_t* end, std::uint64_t offset,
                   std::uint64_t lines, std::uint8_t* out) {
  const std::uint8_t* const start = p;
  bool partner = false;  // the chunk's first byte is a lead's partner
  // A code's lookup reads the byte after it, and the definition the byte
  // after that: both within the call.
  for (; end - p >= 64 + 2; p += 64) {
    const ChunkMasks m = classify64(p);
    if (!partner && (m.high | m.cr) == 0) {
      std::memcpy(out, p, 64);
      out += 64;
      lines += count_bits(m.lf);
      continue;
    }
    const std::uint64_t partner_mask = partners(m.lead, partner);
    const auto at = offset + static_cast<std::uint64_t>(p - start);
    out = write_codes(decoder, {p, ~partner_mask, m.lf, lines, at}, out);
    partner = next_is_partner(m.lead, partner);
    lines += count_bits(m.lf);
  }
  return {p, out, lines, partner};
}

}  // namespace
}  // namespace veldo::utf8
VELDO_KERNEL_CODE_END
