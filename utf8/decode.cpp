#include "utf8/decode.h"

#include <bit>
#include <cstring>
#include <memory>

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

void Tally::add(Code code, std::uint64_t line, std::uint64_t offset) {
  ++marks_;
  CodeCount* const count = entry(code);
  CodeCount& into = count != nullptr ? *count : untold_;
  if (into.count++ == 0) {
    into.line = line;
    into.offset = offset;
  }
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
    if (v > not_a_trail) return put_utf8(v, out);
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

namespace {

constexpr std::uint64_t every_byte(std::uint8_t b) {
  return 0x0101010101010101u * b;
}
constexpr std::uint64_t high_bits = every_byte(0x80);

// The high bit of each byte of w that equals b, for a w whose bytes are
// all below 0x80: exact, with no carry from one byte into the next.
constexpr std::uint64_t bytes_equal(std::uint64_t w, std::uint8_t b) {
  return ~((w ^ every_byte(b)) + every_byte(0x7F)) & high_bits;
}
static_assert(bytes_equal(0x0A0D0A410A0A0A00u, '\n') == 0x8000800080808000u);

}  // namespace

// The same bytes as raw_bytewise(): the codes that decode to a character
// are written here, everything else (a mark, a CR, a lead at the end of
// the call, a byte held from the call before) goes by the definition.
std::uint8_t* Decoder::raw(const std::uint8_t* p, std::size_t n,
                           std::uint64_t offset, std::uint8_t* out) {
  const std::uint8_t* const start = p;
  const std::uint8_t* const end = p + n;
  std::uint64_t lines = line_;
  while (p != end) {
    const int c = *p;
    if (!holding()) {
      if (c < 0x80) {
        if (end - p >= 8) {
          std::uint64_t w;
          std::memcpy(&w, p, 8);
          if ((w & high_bits) == 0 && bytes_equal(w, '\r') == 0) {
            std::memcpy(out, &w, 8);
            lines += static_cast<unsigned>(std::popcount(bytes_equal(w, '\n')));
            p += 8;
            out += 8;
            continue;
          }
        }
        if (c != '\r') {
          *out++ = static_cast<std::uint8_t>(c);
          lines += c == '\n';
          ++p;
          continue;
        }
      } else if (const std::uint8_t lead = cp932_lead_index[c];
                 lead != no_index) {
        if (end - p >= 2) {
          const std::uint16_t v = cp932_pair_rows[lead][p[1]];
          if (v > not_a_trail) {
            out = put_utf8(v, out);
            p += 2;
            continue;
          }
        }
      } else if (const std::uint16_t v = cp932_high_bytes[c - 0x80]; v != 0) {
        out = put_utf8(v, out);
        ++p;
        continue;
      }
    }
    line_ = lines;
    out = take_raw(c, offset + static_cast<std::uint64_t>(p - start), out);
    lines = line_;
    ++p;
  }
  line_ = lines;
  return out;
}

}  // namespace veldo::utf8
