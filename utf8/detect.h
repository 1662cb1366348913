// What a file that is not Shift JIS text looks like, told from its first
// bytes: veldo-utf8 refuses such a file before it writes anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace veldo::utf8 {

// In the order of their names in the refusal (texts.h: looks_names).
enum class Looks {
  shift_jis,    // or too little to tell: converted
  utf8,         // valid UTF-8 with enough multi-byte sequences
  iso_2022_jp,  // an ESC $ B, ESC $ @ or ESC ( J
  utf16,        // a byte order mark, or a NUL in every other byte
  euc_jp,       // pairs of 0xA1-0xFE with no Shift JIS lead byte
  binary,       // NUL bytes
};

// How many multi-byte sequences valid UTF-8 must hold to be taken for it.
// Half-width katakana pair up by chance as two-byte sequences (C3 BD is
// both ﾃｽ and ý), but a run of them is valid UTF-8 only when each of its
// bytes 0xC2-0xDF is followed by one of 0xA1-0xBF and no other byte of
// 0xA1-0xBF stands alone: a text of eight such chances is not written.
inline constexpr std::size_t utf8_sequences = 8;
// How many EUC-JP pairs make a file EUC-JP, at least one of them holding
// a byte of 0xE0-0xFE, which Shift JIS text of half-width katakana alone
// cannot.
inline constexpr std::size_t euc_pairs = 8;

// What head, the first bytes of the input, looks like. whole: head is the
// whole input, so a multi-byte sequence cut at its end is not the end of
// the head's reading but a fault of the text.
Looks looks_like(std::span<const std::uint8_t> head, bool whole);

}  // namespace veldo::utf8
