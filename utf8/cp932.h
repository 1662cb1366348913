// CP932 as the decoder reads it: the byte classes, the lookups it takes
// from the generated table, UTF-8 encoding, and the program's own
// Shift JIS texts decoded at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "convert/convert.h"
#include "utf8/cp932_table.h"

namespace veldo::utf8 {

constexpr bool is_cp932_lead(int c) {
  return cp932_lead_ranges[0].holds(c) || cp932_lead_ranges[1].holds(c);
}
constexpr bool is_cp932_trail(int c) {
  return cp932_trail_ranges[0].holds(c) || cp932_trail_ranges[1].holds(c);
}

// A byte's place among the bytes of its class, in byte order, or no_index.
inline constexpr std::uint8_t no_index = 0xFF;
constexpr std::array<std::uint8_t, 256> places_in(bool (*in_class)(int)) {
  std::array<std::uint8_t, 256> index{};
  int next = 0;
  for (int c = 0; c < 256; ++c) {
    index[c] = in_class(c) ? static_cast<std::uint8_t>(next++) : no_index;
  }
  return index;
}
inline constexpr auto cp932_lead_index = places_in(is_cp932_lead);
inline constexpr auto cp932_trail_index = places_in(is_cp932_trail);

// The bytes themselves, by those places.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> bytes_at(
    const std::array<std::uint8_t, 256>& index) {
  std::array<std::uint8_t, N> bytes{};
  for (int c = 0; c < 256; ++c) {
    if (index[c] != no_index) bytes[index[c]] = static_cast<std::uint8_t>(c);
  }
  return bytes;
}
inline constexpr auto cp932_leads =
    bytes_at<cp932_lead_count>(cp932_lead_index);
inline constexpr auto cp932_trails =
    bytes_at<cp932_trail_count>(cp932_trail_index);
static_assert(cp932_lead_index[cp932_lead_ranges[1].last] ==
              cp932_lead_count - 1);
static_assert(cp932_trail_index[cp932_trail_ranges[1].last] ==
              cp932_trail_count - 1);
// Every lead is a trail too: the byte after a lead that is no trail is
// never a lead, so it is decoded on its own at once.
static_assert([] {
  for (int c = 0; c < 256; ++c) {
    if (is_cp932_lead(c) && !is_cp932_trail(c)) return false;
  }
  return true;
}());

// What a lead and the byte after it decode to: a scalar (0x80 and up), or
// one of these two.
inline constexpr std::uint16_t pair_refused = 0;  // one code, marked
inline constexpr std::uint16_t not_a_trail = 1;   // the lead alone is a code

// The decoder's pair lookup: a row per lead, indexed by the second byte.
// It is CP932's table with the 41 vendor codes of veldo's tables
// (convert/convert.h) added: each decodes to the character of the code
// veldo puts in its place, so that ┌ is read where a DOS program drew it
// with 86 AE. CP932 has none of them but the nine symbols, which it
// decodes to the same characters already (asserted below).
inline constexpr auto cp932_pair_rows = [] {
  std::array<std::array<std::uint16_t, 256>, cp932_lead_count> rows{};
  for (auto& row : rows) {
    for (int second = 0; second < 256; ++second) {
      const std::uint8_t t = cp932_trail_index[second];
      row[second] = t == no_index ? not_a_trail : std::uint16_t{0};
    }
  }
  for (int lead = 0; lead < cp932_lead_count; ++lead) {
    for (int second = 0; second < 256; ++second) {
      const std::uint8_t t = cp932_trail_index[second];
      if (t != no_index) rows[lead][second] = cp932_pairs[lead][t];
    }
  }
  for (const int lead : {box_lead, sym_lead}) {
    for (int second = 0; second < 256; ++second) {
      const std::uint16_t to = converted_codes[convertible_index(lead)][second];
      if (to == 0) continue;
      const std::uint16_t v =
          cp932_pairs[cp932_lead_index[to >> 8]][cp932_trail_index[to & 0xFF]];
      const std::uint16_t was = rows[cp932_lead_index[lead]][second];
      // A vendor code CP932 reads otherwise, or a code veldo writes that
      // CP932 does not decode, stops the build.
      if (v == 0 || (was != 0 && was != v)) throw "a vendor code CP932 parts";
      rows[cp932_lead_index[lead]][second] = v;
    }
  }
  return rows;
}();

// veldo's vendor codes are pairs to CP932 as well: the leads are CP932's
// and the trails its trails.
static_assert(is_cp932_lead(box_lead) && is_cp932_lead(sym_lead));
static_assert([] {
  for (const unsigned char* from : {box_from, sym_from}) {
    for (int i = 0; from[i] != 0; i += 2) {
      if (!is_cp932_trail(from[i + 1])) return false;
    }
  }
  return true;
}());

// 外字, the user-defined codes F040 to F9FC: CP932 decodes them to the
// private-use characters from U+E000 on, which the decoder writes and
// counts apart.
inline constexpr ByteRange gaiji_leads{0xF0, 0xF9};
constexpr bool is_gaiji_lead(int c) { return gaiji_leads.holds(c); }
static_assert([] {
  for (int lead = gaiji_leads.first; lead <= gaiji_leads.last; ++lead) {
    for (int t = 0; t < cp932_trail_count; ++t) {
      const std::uint16_t v = cp932_pairs[cp932_lead_index[lead]][t];
      if (v < 0xE000 || v > 0xF8FF) return false;
    }
  }
  return true;
}());

// A decoded pair is never one of the two special values, nor ASCII.
static_assert([] {
  for (const auto& row : cp932_pairs) {
    for (const std::uint16_t v : row) {
      if (v != pair_refused && v < 0x80) return false;
    }
  }
  return true;
}());

// What a byte that is no lead decodes to on its own, or 0 when CP932 does
// not decode it. Byte 0x00 is U+0000: test c < 0x80 first.
constexpr std::uint16_t single_scalar(int c) {
  return c < 0x80 ? static_cast<std::uint16_t>(c) : cp932_high_bytes[c - 0x80];
}

// The mark for a code that CP932 does not decode: U+3013 GETA MARK.
inline constexpr std::uint16_t mark_scalar = 0x3013;

// Writes scalar v (of the Basic Multilingual Plane, as all of CP932 is) in
// UTF-8; returns the end of what it wrote.
template <typename Byte>
constexpr Byte* put_utf8(std::uint32_t v, Byte* out) {
  if (v < 0x80) {
    *out++ = static_cast<Byte>(v);
  } else if (v < 0x800) {
    *out++ = static_cast<Byte>(0xC0 | v >> 6);
    *out++ = static_cast<Byte>(0x80 | (v & 0x3F));
  } else {
    *out++ = static_cast<Byte>(0xE0 | v >> 12);
    *out++ = static_cast<Byte>(0x80 | (v >> 6 & 0x3F));
    *out++ = static_cast<Byte>(0x80 | (v & 0x3F));
  }
  return out;
}

// The longest UTF-8 form of one CP932 byte or code: three bytes.
inline constexpr std::size_t max_utf8_per_code = 3;

// A text made at compile time, ended by a zero byte at size.
template <std::size_t N>
struct Text {
  std::array<char, N> bytes{};
  std::size_t size = 0;
  constexpr const char* c_str() const { return bytes.data(); }
};

// One of the program's Shift JIS texts (driver/texts.h) in UTF-8. Every
// code of it must decode: a text that CP932 cannot read does not compile.
template <std::size_t N>
constexpr Text<max_utf8_per_code * N> decoded_text(const char (&sjis)[N]) {
  Text<max_utf8_per_code * N> text;
  char* out = text.bytes.data();
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const int c = static_cast<unsigned char>(sjis[i]);
    const std::uint16_t v =
        is_cp932_lead(c)
            ? cp932_pair_rows[cp932_lead_index[c]]
                             [static_cast<unsigned char>(sjis[++i])]
            : single_scalar(c);
    if (is_cp932_lead(c) ? v <= not_a_trail : c >= 0x80 && v == 0) {
      throw "a code that CP932 does not decode";
    }
    out = put_utf8(v, out);
  }
  text.size = static_cast<std::size_t>(out - text.bytes.data());
  return text;
}

}  // namespace veldo::utf8
