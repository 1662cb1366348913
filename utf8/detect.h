// What a file that is not Shift JIS text looks like, told from its first
// bytes: veldo-utf8 refuses such a file before it writes anything, and
// veldo-rescue copies it unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace veldo::utf8 {

// In the order of their names in the refusal (texts.h: looks_names).
enum class Looks {
  shift_jis,    // or too little to tell: converted
  utf8,         // valid UTF-8 with a kana or a kanji, or with enough others
  iso_2022_jp,  // an ESC $ B, ESC $ @ or ESC ( J
  utf16,        // a byte order mark, or a NUL in every other byte alone
  euc_jp,       // pairs of 0xA1-0xFE that Shift JIS would not make
  binary,       // NUL bytes
};

// How many two-byte sequences valid UTF-8 must hold to be taken for it
// when it holds none of three or four bytes. Half-width katakana pair up
// by chance as two-byte sequences (C3 BD is both ﾃｽ and ý), but a run of
// them is valid UTF-8 only when each of its bytes 0xC2-0xDF is followed by
// one of 0xA1-0xBF and no other byte of 0xA1-0xBF stands alone: a text of
// eight such chances is not written. One sequence of three or four bytes
// is enough, as every kana and kanji is one: Shift JIS makes one only of a
// kanji of lead 0xE0-0xEF and trail 0x80-0xBF followed by a byte of
// 0x81-0xBF (a lead up to 0x9F, a half-width katakana), with the whole
// text valid UTF-8 besides. How many short Shift JIS texts are
// taken for UTF-8 so: docs/veldo-utf8.1 (bench/detect_short.cpp counts).
inline constexpr std::size_t utf8_sequences = 8;

// How many EUC-JP pairs make a file EUC-JP, at least one of them holding
// a byte of 0xE0-0xFE, which Shift JIS text of half-width katakana alone
// cannot.
inline constexpr std::size_t euc_pairs = 8;
// How many make it EUC-JP when it is no CP932 text: a code CP932 does not
// decode, or a lead with no trail. No Shift JIS text is taken so unless it
// is broken; one pair alone would take a character and the lead of a
// second, the text cut after it, for EUC-JP's JIS X 0212 (8F A1 E0).
inline constexpr std::size_t euc_pairs_not_cp932 = 2;

// What head, the first bytes of the input, looks like. whole: head is the
// whole input (head_is_whole), so a multi-byte sequence cut at its end is
// not the end of the head's reading but a fault of the text.
//
// A DOS text ends at its first Ctrl-Z (0x1A). When nothing but Ctrl-Z and
// NUL bytes follows that Ctrl-Z in head, as a disk image's slack leaves
// it, only the bytes before it tell what the file looks like, as a whole
// text.
Looks looks_like(std::span<const std::uint8_t> head, bool whole);

// Whether looks_like takes head for Shift JIS though too little of it
// tells: head is CP932 text with no code that CP932 does not decode, and
// valid UTF-8 or valid EUC-JP too, with a byte from 0x80 on.
// Such a file is converted as Shift JIS all the same, as looks_like says;
// a caller that keeps a record of each file may mark it apart. Always
// false when looks_like gives anything but Looks::shift_jis.
bool ambiguous(std::span<const std::uint8_t> head, bool whole);

// Both at once, from one reading of head.
struct Verdict {
  Looks looks;
  bool ambiguous;
};
Verdict verdict(std::span<const std::uint8_t> head, bool whole);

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
