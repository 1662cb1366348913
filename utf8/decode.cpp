#include "utf8/decode.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utf8/chunk_loop.h"

namespace veldo::utf8 {

// --- The tally ---

Tally::~Tally() {
  for (CodeCount* row : rows_) {
    if (row != nullptr) calls_.release(reinterpret_cast<std::uint8_t*>(row));
  }
}

Tally::Place Tally::place_of(Code code) {
  if (code < 0x100) return {0, code - 0x80u};
  return {1u + cp932_lead_index[code >> 8], cp932_trail_index[code & 0xFF]};
}

Code Tally::code_at(std::size_t row, std::size_t column) {
  if (row == 0) return static_cast<Code>(0x80 + column);
  return static_cast<Code>(cp932_leads[row - 1] << 8 | cp932_trails[column]);
}

std::size_t Tally::row_size(std::size_t row) {
  return row == 0 ? 0x80 : cp932_trail_count;
}

CodeCount* Tally::entry(Code code) {
  const Place place = place_of(code);
  CodeCount*& row = rows_[place.row];
  if (row == nullptr && !refused_) {
    const std::size_t n = row_size(place.row);
    std::uint8_t* const memory = calls_.allocate(n * sizeof(CodeCount));
    if (memory == nullptr) {
      refused_ = true;
    } else {
      row = reinterpret_cast<CodeCount*>(memory);
      std::uninitialized_value_construct_n(row, n);
    }
  }
  if (row != nullptr) return &row[place.column];
  for (int i = 0; i < spares_taken_; ++i) {
    if (spares_[i].code == code) return &spares_[i].count;
  }
  if (spares_taken_ == spare_places) return nullptr;
  spares_[spares_taken_].code = code;
  return &spares_[spares_taken_++].count;
}

namespace {

// Counts count's occurrences in into, which keeps the first.
void add_to(CodeCount& into, const CodeCount& count) {
  if (into.count == 0 || count.offset < into.offset) {
    into.line = count.line;
    into.offset = count.offset;
  }
  into.count += count.count;
}

}  // namespace

void Tally::add_count(Code code, const CodeCount& count) {
  marks_ += count.count;
  CodeCount* const place = entry(code);
  add_to(place != nullptr ? *place : untold_, count);
}

void Tally::add(Code code, std::uint64_t line, std::uint64_t offset) {
  add_count(code, {1, line, offset});
}

void Tally::add_gaiji(std::uint64_t line, std::uint64_t offset) {
  add_to(gaiji_, {1, line, offset});
}

void Tally::add_all(const Tally& other) {
  other.for_each(
      [this](Code code, const CodeCount& count) { add_count(code, count); });
  if (other.gaiji_.count != 0) add_to(gaiji_, other.gaiji_);
  if (other.untold_.count == 0) return;
  marks_ += other.untold_.count;
  add_to(untold_, other.untold_);
}

const CodeCount* Tally::find(Code code) const {
  const Place place = place_of(code);
  const CodeCount* count = nullptr;
  if (rows_[place.row] != nullptr) {
    count = &rows_[place.row][place.column];
  } else {
    for (int i = 0; i < spares_taken_; ++i) {
      if (spares_[i].code == code) count = &spares_[i].count;
    }
  }
  return count != nullptr && count->count != 0 ? count : nullptr;
}

// --- The decoder, by its definition ---

std::uint8_t* Decoder::mark(Code code, std::uint64_t offset,
                            std::uint8_t* out) {
  tally_.add(code, line_, offset);
  return put_utf8(mark_scalar, out);
}

// One byte of the text once the CR rule is applied.
std::uint8_t* Decoder::take(int c, std::uint64_t offset, std::uint8_t* out) {
  if (lead_ >= 0) {
    const int lead = lead_;
    lead_ = -1;
    const std::uint16_t v = cp932_pair_rows[cp932_lead_index[lead]][c];
    if (v > not_a_trail) {
      if (is_gaiji_lead(lead)) tally_.add_gaiji(line_, lead_offset_);
      return put_utf8(v, out);
    }
    if (v == pair_refused) {
      return mark(static_cast<Code>(lead << 8 | c), lead_offset_, out);
    }
    out = mark(static_cast<Code>(lead), lead_offset_, out);
  }
  if (is_cp932_lead(c)) {
    lead_ = c;
    lead_offset_ = offset;
    return out;
  }
  const std::uint16_t v = single_scalar(c);
  if (c >= 0x80 && v == 0) return mark(static_cast<Code>(c), offset, out);
  if (c == '\n') ++line_;
  return put_utf8(v, out);
}

std::uint8_t* Decoder::take_raw(int c, std::uint64_t offset,
                                std::uint8_t* out) {
  if (cr_) {
    cr_ = false;
    if (c != '\n') *out++ = '\r';  // no lead waits: the CR ended it
  }
  if (c != '\r') return take(c, offset, out);
  // A CR is no trail: a lead before it is a code on its own.
  if (lead_ >= 0) {
    out = mark(static_cast<Code>(lead_), lead_offset_, out);
    lead_ = -1;
  }
  cr_ = true;
  return out;
}

std::uint8_t* Decoder::raw_bytewise(const std::uint8_t* p, std::size_t n,
                                    std::uint64_t offset, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out = take_raw(p[i], offset + i, out);
  return out;
}

std::uint8_t* Decoder::delivered(int c, std::uint64_t offset,
                                 std::uint8_t* out) {
  return take(c, offset, out);
}

std::uint8_t* Decoder::finish(std::uint8_t* out) {
  if (cr_) {
    cr_ = false;
    *out++ = '\r';
  }
  if (lead_ >= 0) {
    out = mark(static_cast<Code>(lead_), lead_offset_, out);
    lead_ = -1;
  }
  return out;
}

// --- The fast path ---
//
// It takes the text 64 bytes at a time. Bit masks of the chunk's classes
// tell where each code starts (after a lead, the next byte is the lead's
// partner, as the definition pairs them), and the table (fast.h) writes
// each code; a chunk of ASCII with no CR is copied whole. That loop
// (chunk_loop.h) is compiled once for each instruction set, and the best
// one the processor runs is chosen at run time (kernels.cpp): here the
// scalar one, whose masks come from SSE2 compares where the build has them.
// It lists where it wrote a mark, for the tally. Where the table has no
// entry (a 外字, a lead with no trail), the loop returns, and that code
// goes through the definition; so do the bytes after the last chunk.

namespace {

#if defined(__SSE2__) && !VELDO_UTF8_PORTABLE
// The bytes of x from first to last, as 0xFF or 0.
__m128i bytes_in(__m128i x, ByteRange r) {
  const __m128i above =
      _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(r.first)));
  const __m128i width = _mm_set1_epi8(static_cast<char>(r.last - r.first));
  return _mm_cmpeq_epi8(_mm_min_epu8(above, width), above);
}

ChunkMasks classify64(const std::uint8_t* p) {
  ChunkMasks m{0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const __m128i x =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = [i](__m128i v) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v))}
             << 16 * i;
    };
    m.lead |= bits(_mm_or_si128(bytes_in(x, cp932_lead_ranges[0]),
                                bytes_in(x, cp932_lead_ranges[1])));
    m.high |= bits(x);
    m.lf |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
    m.cr |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')));
  }
  return m;
}
#else
ChunkMasks classify64(const std::uint8_t* p) {
  ChunkMasks m{0, 0, 0, 0};
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    m.lead |= is_cp932_lead(p[i]) ? bit : 0;
    m.high |= p[i] >= 0x80 ? bit : 0;
    m.lf |= p[i] == '\n' ? bit : 0;
    m.cr |= p[i] == '\r' ? bit : 0;
  }
  return m;
}
#endif

}  // namespace

extern const CodeKernel scalar_code_kernel{
    "scalar", kernel_needs, run_chunks<classify64, write_codes_one_by_one>};

namespace {

// How many LFs n bytes hold.
std::uint64_t count_lfs(const std::uint8_t* p, std::size_t n) {
  std::uint64_t lfs = 0;
  std::size_t i = 0;
#if defined(__SSE2__) && !VELDO_UTF8_PORTABLE
  const __m128i lf = _mm_set1_epi8('\n');
  const auto bits = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)));
  };
  for (; n - i >= 64; i += 64) {
    lfs += count_bits(std::uint64_t{bits(i) | bits(i + 16) << 16} |
                      std::uint64_t{bits(i + 32) | bits(i + 48) << 16} << 32);
  }
#endif
  for (; i < n; ++i) lfs += p[i] == '\n';
  return lfs;
}

}  // namespace

Decoder::Position Decoder::pass(const std::uint8_t* p, std::size_t n,
                                std::uint64_t offset) {
  const Position start{lead_, lead_offset_, cr_, line_};
  if (n == 0) return start;
  // Every LF starts a line, paired or not.
  line_ += count_lfs(p, n);
  // The byte after a waiting lead is its partner, whatever it is: a byte
  // that is no trail is no lead either, and the pairing after it is the
  // same (chunk_loop.h). So a byte that is no lead is followed by a code's
  // start, and in a run of leads after it, starts and partners take turns:
  // whether the last byte starts a pair is told by the run of leads that
  // ends the bytes, and by the byte before the first only when the run
  // fills them all.
  std::size_t run = 0;
  while (run < n && is_cp932_lead(p[n - 1 - run])) ++run;
  const bool odd = run % 2 == 1;
  const bool partner = run == n && lead_ >= 0 ? !odd : odd;
  // Only the last byte can be held over: a lead that no partner follows,
  // or a CR.
  lead_ = partner ? p[n - 1] : -1;
  lead_offset_ = offset + n - 1;
  cr_ = p[n - 1] == '\r';
  return start;
}

void Decoder::stand_at(const Position& position) {
  lead_ = position.lead;
  lead_offset_ = position.lead_offset;
  cr_ = position.cr;
  line_ = position.line;
}

std::uint8_t* Decoder::raw(const std::uint8_t* p, std::size_t n,
                           std::uint64_t offset, std::uint8_t* out) {
  const std::uint8_t* const start = p;
  const std::uint8_t* const end = p + n;
  const auto at = [&](const std::uint8_t* q) {
    return offset + static_cast<std::uint64_t>(q - start);
  };
  while (p != end) {
    // The chunks go by the table from a code's start with nothing held,
    // up to a code the table does not write.
    if (!holding() && end - p >= fast_run_least) {
      MarkPlace marks[mark_places];
      const FastRun run = run_chunks_(p, end, out, marks);
      for (int i = 0; i < run.marks; ++i) {
        tally_.add(marks[i].code, line_ + marks[i].lines, at(marks[i].at));
      }
      p = run.p;
      out = run.out;
      line_ += run.lines;
      if (p == end) break;
    }
    // One code by the definition: up to the byte that leaves nothing held.
    do {
      out = take_raw(*p, at(p), out);
    } while (++p != end && holding());
  }
  return out;
}

}  // namespace veldo::utf8
