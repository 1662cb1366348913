// What a file that is not Shift JIS text looks like, told from its first
// bytes: veldo-utf8 refuses such a file before it writes anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
// whole input (head_is_whole), so a multi-byte sequence cut at its end is
// not the end of the head's reading but a fault of the text.
Looks looks_like(std::span<const std::uint8_t> head, bool whole);

// Whether head_bytes bytes read from the input's start are the whole
// input: a read found its end (ended), or it is a regular file that was
// head_bytes long when it was opened (size; std::nullopt for a pipe, a
// socket or a device). A file exactly as long as the head is whole
// though no read has found its end yet.
constexpr bool head_is_whole(std::size_t head_bytes, bool ended,
                             std::optional<std::uint64_t> size) {
  return ended || (size.has_value() && *size == head_bytes);
}

}  // namespace veldo::utf8
