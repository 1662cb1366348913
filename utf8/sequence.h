// Well-formed UTF-8, one sequence at a time: no overlong form, no
// surrogate, nothing past U+10FFFF. The one reading of UTF-8 that the
// detector and veldo-rescue's names share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veldo::utf8 {

struct Sequence {
  // The sequence's length (1 for ASCII), or 0 when the bytes are not
  // well-formed UTF-8.
  std::size_t length;
  // The bytes end before the sequence does, well-formed so far: length is
  // then what it needs.
  bool cut;
};

// The sequence that starts at p[0], of the n >= 1 bytes there.
constexpr Sequence sequence_at(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t b = p[0];
  if (b < 0x80) return {1, false};
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;   // no overlong form
    if (b == 0xED) high = 0x9F;  // no surrogate
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {0, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (k == n) return {length, true};
    const std::uint8_t c = p[k];
    if (k == 1 ? c < low || c > high : c < 0x80 || c > 0xBF) return {0, false};
  }
  return {length, false};
}

}  // namespace veldo::utf8
