// Shift JIS as the filter sees it: the byte classes, the two substitution
// tables and the pair lookup.
//
// A byte is held in an int (0x00 to 0xFF); anything outside that range
// qualifies for nothing. A code is two bytes, lead byte first.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace veldo {

// A range of byte values, both ends included.
struct ByteRange {
  int first;
  int last;
  constexpr bool holds(int c) const { return c >= first && c <= last; }
};

// The bytes that may begin a double-byte code. The first range runs to
// 0xAF, not 0x9F: 0xA0 to 0xAF count as lead bytes too.
inline constexpr ByteRange lead_ranges[] = {{0x81, 0xAF}, {0xE0, 0xFC}};
// The bytes that may end one. 0x7F is not a trail byte.
inline constexpr ByteRange trail_ranges[] = {{0x40, 0x7E}, {0x80, 0xFC}};

// The class tests give the length of the character that c begins, 2 for a
// double-byte code, and 0 for no; callers compare with 2.

// 2 when c may begin a double-byte code, else 0.
constexpr int is_lead_byte(int c) {
  return (lead_ranges[0].holds(c) || lead_ranges[1].holds(c)) ? 2 : 0;
}

// 2 when c may end a double-byte code, else 0.
constexpr int is_trail_byte(int c) {
  return (trail_ranges[0].holds(c) || trail_ranges[1].holds(c)) ? 2 : 0;
}

// The substitution tables are code strings: the codes' bytes in table order,
// lead then trail, ended by one zero byte. Row k is bytes 2k and 2k+1 of the
// `from` string and the same bytes of the `to` string; the row count is
// half the string's length.

// Box-drawing pieces of JIS row 12 (lead 0x86) onto JIS X 0208 row 8.
inline constexpr unsigned char box_from[] = {
    0x86, 0xAE, 0x86, 0xCE, 0x86, 0xB2, 0x86, 0xB6,  // ┌ ┬ ┐ └
    0x86, 0xD6, 0x86, 0xBA, 0x86, 0xA2, 0x86, 0xA4,  // ┴ ┘ ─ │
    0x86, 0xDE, 0x86, 0xBE, 0x86, 0xC6, 0x86, 0xB1,  // ┼ ├ ┤ ┏
    0x86, 0xD5, 0x86, 0xB5, 0x86, 0xB9, 0x86, 0xDD,  // ┳ ┓ ┗ ┻
    0x86, 0xBD, 0x86, 0xA3, 0x86, 0xA5, 0x86, 0xED,  // ┛ ━ ┃ ╋
    0x86, 0xC5, 0x86, 0xCD, 0x86, 0xC2, 0x86, 0xD1,  // ┣ ┫ ┠ ┯
    0x86, 0xCA, 0x86, 0xD9, 0x86, 0xE1, 0x86, 0xBF,  // ┨ ┷ ┿ ┝
    0x86, 0xD2, 0x86, 0xC7, 0x86, 0xDA, 0x86, 0xE4,  // ┰ ┥ ┸ ╂
    0x00};
inline constexpr unsigned char box_to[] = {
    0x84, 0xA1, 0x84, 0xA6, 0x84, 0xA2, 0x84, 0xA4,  //
    0x84, 0xA8, 0x84, 0xA3, 0x84, 0x9F, 0x84, 0xA0,  //
    0x84, 0xA9, 0x84, 0xA5, 0x84, 0xA7, 0x84, 0xAC,  //
    0x84, 0xB1, 0x84, 0xAD, 0x84, 0xAF, 0x84, 0xB3,  //
    0x84, 0xAE, 0x84, 0xAA, 0x84, 0xAB, 0x84, 0xB4,  //
    0x84, 0xB0, 0x84, 0xB2, 0x84, 0xB5, 0x84, 0xB6,  //
    0x84, 0xB7, 0x84, 0xB8, 0x84, 0xB9, 0x84, 0xBA,  //
    0x84, 0xBB, 0x84, 0xBC, 0x84, 0xBD, 0x84, 0xBE,  //
    0x00};

// Mathematical symbols of JIS row 13 (lead 0x87) onto JIS X 0208 row 2.
// Cells 83, 84, 88 and 89 of row 13 have no row and stay as they are.
inline constexpr unsigned char sym_from[] = {
    0x87, 0x90, 0x87, 0x91, 0x87, 0x92, 0x87, 0x95,  // ≒ ≡ ∫ √
    0x87, 0x96, 0x87, 0x97, 0x87, 0x9A, 0x87, 0x9B,  // ⊥ ∠ ∵ ∩
    0x87, 0x9C, 0x00};                               // ∪
inline constexpr unsigned char sym_to[] = {
    0x81, 0xE0, 0x81, 0xDF, 0x81, 0xE7, 0x81, 0xE3,  //
    0x81, 0xDB, 0x81, 0xDA, 0x81, 0xE6, 0x81, 0xBF,  //
    0x81, 0xBE, 0x00};

// Length of a code string, counted up to its zero byte.
constexpr int code_string_length(const unsigned char* s) {
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// When first and second are a `from` code of either table, overwrites both
// with the matching `to` code and returns 1, the number of codes
// converted; otherwise leaves them and returns 0. No code is in both
// tables, nor a `to` code among the `from` codes (both asserted below), so
// the order of the search changes no result. The byte classes are the
// caller's business.
constexpr int convert_pair(int& first, int& second) {
  const unsigned char* const tables[][2] = {{box_from, box_to},
                                            {sym_from, sym_to}};
  for (const auto& table : tables) {
    const unsigned char* from = table[0];
    const unsigned char* to = table[1];
    const int n = code_string_length(from);
    for (int i = 0; i < n; i += 2) {
      if (from[i] == first && from[i + 1] == second) {
        first = to[i];
        second = to[i + 1];
        return 1;
      }
    }
  }
  return 0;
}

// The leads of the two tables. They differ in bit 0 alone, so a kernel
// finds both with one compare, (c | 1) == sym_lead, and bit 0 tells which
// table: convertible_index.
inline constexpr int box_lead = 0x86;
inline constexpr int sym_lead = 0x87;
static_assert((box_lead | 1) == sym_lead && (box_lead & 1) == 0);

constexpr bool is_convertible_lead(int c) {
  return c == box_lead || c == sym_lead;
}

// 0 for box_lead, 1 for sym_lead.
constexpr int convertible_index(int lead) { return lead & 1; }

// Every code of both tables starts with its table's lead and ends with a
// trail byte: so a convertible lead starting a pair is all the block path
// needs to look up.
static_assert([] {
  for (const auto& [from, lead] :
       {std::pair{box_from, box_lead}, std::pair{sym_from, sym_lead}}) {
    for (int i = 0; from[i] != 0; i += 2) {
      if (from[i] != lead || is_trail_byte(from[i + 1]) != 2) return false;
    }
  }
  return true;
}());

// No code is converted twice over: no `to` code is a `from` code, and the
// `from` codes are all different.
static_assert([] {
  const unsigned char* const strings[] = {box_from, sym_from, box_to, sym_to};
  for (int a = 0; a < 2; ++a) {
    for (int i = 0; strings[a][i] != 0; i += 2) {
      for (const unsigned char* other : strings) {
        for (int j = 0; other[j] != 0; j += 2) {
          const bool same =
              other[j] == strings[a][i] && other[j + 1] == strings[a][i + 1];
          if (same && (other != strings[a] || j != i)) return false;
        }
      }
    }
  }
  return true;
}());

// The same lookup as a direct index, for the block path: the code that a
// convertible lead with trail t becomes, as (lead << 8 | trail), at
// [convertible_index(lead)][t], or 0 when it stays. Built from the code
// strings above at compile time.
inline constexpr auto converted_codes = [] {
  std::array<std::array<std::uint16_t, 256>, 2> codes{};
  for (const int lead : {box_lead, sym_lead}) {
    for (int trail = 0; trail < 256; ++trail) {
      int first = lead;
      int second = trail;
      if (convert_pair(first, second) != 0) {
        codes[convertible_index(lead)][trail] =
            static_cast<std::uint16_t>(first << 8 | second);
      }
    }
  }
  return codes;
}();

}  // namespace veldo
