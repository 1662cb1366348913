#include "utf8/detect.h"

namespace veldo::utf8 {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool in(std::uint8_t b, int low, int high) { return b >= low && b <= high; }

// A byte order mark, or NULs in every other byte, as ASCII text in UTF-16
// has them.
bool utf16(Bytes head) {
  if (head.size() >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) ||
                           (head[0] == 0xFE && head[1] == 0xFF))) {
    return true;
  }
  if (head.size() < 2) return false;
  bool even = true;
  bool odd = true;
  for (std::size_t i = 0; i < head.size(); ++i) {
    (i % 2 == 0 ? even : odd) &= head[i] == 0;
  }
  return even || odd;
}

// An escape that switches ISO-2022-JP to JIS X 0208 or JIS X 0201 Roman.
bool iso_2022_jp(Bytes head) {
  for (std::size_t i = 0; i + 2 < head.size(); ++i) {
    if (head[i] != 0x1B) continue;
    const std::uint8_t a = head[i + 1];
    const std::uint8_t b = head[i + 2];
    if ((a == '$' && (b == 'B' || b == '@')) || (a == '(' && b == 'J')) {
      return true;
    }
  }
  return false;
}

// Whether head is valid UTF-8 with at least utf8_sequences multi-byte
// sequences; a sequence cut by the head's end counts as valid unless the
// head is the whole input.
bool utf8_text(Bytes head, bool whole) {
  if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB &&
      head[2] == 0xBF) {
    return true;  // UTF-8's byte order mark
  }
  std::size_t sequences = 0;
  std::size_t i = 0;
  while (i < head.size()) {
    const std::uint8_t b = head[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    int low = 0x80;  // the second byte's range, narrower after some leads
    int high = 0xBF;
    if (in(b, 0xC2, 0xDF)) {
      length = 2;
    } else if (in(b, 0xE0, 0xEF)) {
      length = 3;
      if (b == 0xE0) low = 0xA0;   // no overlong form
      if (b == 0xED) high = 0x9F;  // no surrogate
    } else if (in(b, 0xF0, 0xF4)) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k == head.size()) return !whole && sequences >= utf8_sequences;
      const std::uint8_t c = head[i + k];
      if (k == 1 ? !in(c, low, high) : !in(c, 0x80, 0xBF)) return false;
    }
    ++sequences;
    i += length;
  }
  return sequences >= utf8_sequences;
}

// EUC-JP: every byte from 0x80 on is in a pair of 0xA1-0xFE, or after
// 0x8E (a half-width katakana) or 0x8F (JIS X 0212, two bytes). Shift JIS
// text has lead bytes 0x81-0x9F in nearly every line (kana, punctuation,
// level 1 kanji); without them, its half-width katakana pair up by chance
// but never hold a byte of 0xE0-0xFE, and its level 2 kanji come with
// trail bytes below 0xA1.
bool euc_jp(Bytes head, bool whole) {
  std::size_t pairs = 0;
  bool high = false;
  std::size_t i = 0;
  while (i < head.size()) {
    const std::uint8_t b = head[i];
    std::size_t length = 1;
    int low = 0xA1;
    int top = 0xFE;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b == 0x8E) {
      length = 2;
      top = 0xDF;
    } else if (b == 0x8F) {
      length = 3;
    } else if (in(b, 0xA1, 0xFE)) {
      length = 2;
      high |= b >= 0xE0;
    } else {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k == head.size()) {
        if (whole) return false;
        break;
      }
      const std::uint8_t c = head[i + k];
      if (!in(c, low, top)) return false;
      high |= b != 0x8E && c >= 0xE0;
    }
    if (b != 0x8E) ++pairs;
    i += length;
  }
  return pairs >= euc_pairs && high;
}

}  // namespace

Looks looks_like(Bytes head, bool whole) {
  if (utf16(head)) return Looks::utf16;
  for (const std::uint8_t b : head) {
    if (b == 0) return Looks::binary;
  }
  if (iso_2022_jp(head)) return Looks::iso_2022_jp;
  if (utf8_text(head, whole)) return Looks::utf8;
  if (euc_jp(head, whole)) return Looks::euc_jp;
  return Looks::shift_jis;
}

}  // namespace veldo::utf8
