#include "utf8/detect.h"

#include <cstring>

#include "driver/filter.h"
#include "utf8/cp932.h"
#include "utf8/sequence.h"

namespace veldo::utf8 {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool in(std::uint8_t b, int low, int high) { return b >= low && b <= high; }

// Where the first b stands in bytes at or after from, or bytes.size().
std::size_t find(Bytes bytes, std::uint8_t b, std::size_t from = 0) {
  if (from >= bytes.size()) return bytes.size();  // (memchr takes no null)
  const void* at = std::memchr(bytes.data() + from, b, bytes.size() - from);
  return at == nullptr
             ? bytes.size()
             : static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) -
                                        bytes.data());
}

// The bytes that tell what the input looks like, and whether they are the
// whole of it: before the first Ctrl-Z when only padding follows it.
struct HeadText {
  Bytes bytes;
  bool whole;
};

HeadText text_of(Bytes head, bool whole) {
  const std::size_t i = find(head, ctrl_z);
  if (i == head.size()) return {head, whole};
  for (std::size_t k = i + 1; k < head.size(); ++k) {
    if (!end_padding(head[k])) return {head, whole};
  }
  return {head.first(i), true};
}

// A byte order mark, or NULs in every other byte, as ASCII text in UTF-16
// has them, and none in the bytes between: NULs in both lanes are binary
// data (a disk image, a sparse file).
bool utf16(Bytes head, bool nuls) {
  if (head.size() >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) ||
                           (head[0] == 0xFE && head[1] == 0xFF))) {
    return true;
  }
  if (head.size() < 2 || !nuls) return false;
  bool nul[2] = {true, true};   // every byte of the lane is NUL
  bool none[2] = {true, true};  // no byte of the lane is
  for (std::size_t i = 0; i < head.size(); ++i) {
    nul[i % 2] &= head[i] == 0;
    none[i % 2] &= head[i] != 0;
  }
  return (nul[0] && none[1]) || (nul[1] && none[0]);
}

// An escape that switches ISO-2022-JP to JIS X 0208 or JIS X 0201 Roman.
bool iso_2022_jp(Bytes head) {
  for (std::size_t i = 0; i + 2 < head.size(); ++i) {
    i = find(head, 0x1B, i);
    if (i + 2 >= head.size()) return false;
    const std::uint8_t a = head[i + 1];
    const std::uint8_t b = head[i + 2];
    if ((a == '$' && (b == 'B' || b == '@')) || (a == '(' && b == 'J')) {
      return true;
    }
  }
  return false;
}

// The text read as UTF-8: whether it is valid, and its multi-byte
// sequences by length. A sequence cut by the head's end ends a valid
// reading unless the head is the whole input.
struct Utf8Reading {
  bool valid = true;
  bool mark = false;       // UTF-8's byte order mark
  std::size_t two = 0;     // sequences of two bytes
  std::size_t longer = 0;  // of three or four
};

Utf8Reading read_utf8(Bytes head, bool whole) {
  Utf8Reading r;
  r.mark =
      head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
  std::size_t i = 0;
  while (i < head.size()) {
    const Sequence s = sequence_at(head.data() + i, head.size() - i);
    if (s.length == 0 || s.cut) {
      r.valid = s.cut && !whole;
      return r;
    }
    if (s.length > 1) ++(s.length == 2 ? r.two : r.longer);
    i += s.length;
  }
  return r;
}

bool utf8_text(const Utf8Reading& r) {
  return r.mark || (r.valid && (r.longer > 0 || r.two >= utf8_sequences));
}

// The text read as EUC-JP: every byte from 0x80 on is in a pair of
// 0xA1-0xFE, or after 0x8E (a half-width katakana) or 0x8F (JIS X 0212,
// two bytes). Shift JIS text has lead bytes 0x81-0x9F in nearly every
// line (kana, punctuation, level 1 kanji); without them, its half-width
// katakana pair up by chance but never hold a byte of 0xE0-0xFE, and its
// level 2 kanji come with trail bytes below 0xA1.
struct EucReading {
  bool valid = true;
  std::size_t pairs = 0;  // pairs of 0xA1-0xFE and JIS X 0212 codes
  bool high = false;      // a byte of 0xE0-0xFE in one of them
};

EucReading read_euc_jp(Bytes head, bool whole) {
  EucReading r;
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
      r.high |= b >= 0xE0;
    } else {
      r.valid = false;
      return r;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k == head.size()) {
        r.valid = !whole;
        return r;
      }
      const std::uint8_t c = head[i + k];
      if (!in(c, low, top)) {
        r.valid = false;
        return r;
      }
      r.high |= b != 0x8E && c >= 0xE0;
    }
    if (b != 0x8E) ++r.pairs;
    i += length;
  }
  return r;
}

// Whether the decoder reads the text with no mark: every byte from 0x80 on
// is a character on its own or a lead with a trail that makes a code
// CP932 decodes. A lead cut by the head's end is a code of its own, marked,
// only when the head is the whole input.
bool cp932_text(Bytes head, bool whole) {
  for (std::size_t i = 0; i < head.size(); ++i) {
    const std::uint8_t b = head[i];
    if (!is_cp932_lead(b)) {
      if (b >= 0x80 && single_scalar(b) == 0) return false;
      continue;
    }
    if (++i == head.size()) return !whole;
    if (cp932_pair_rows[cp932_lead_index[b]][head[i]] <= not_a_trail) {
      return false;
    }
  }
  return true;
}

bool any_high(Bytes head) {
  for (const std::uint8_t b : head) {
    if (b >= 0x80) return true;
  }
  return false;
}

}  // namespace

Verdict verdict(Bytes head, bool whole) {
  const HeadText text = text_of(head, whole);
  const bool nuls = find(text.bytes, 0) != text.bytes.size();
  if (utf16(text.bytes, nuls)) return {Looks::utf16, false};
  if (nuls) return {Looks::binary, false};
  if (iso_2022_jp(text.bytes)) return {Looks::iso_2022_jp, false};
  const Utf8Reading u = read_utf8(text.bytes, text.whole);
  if (utf8_text(u)) return {Looks::utf8, false};
  const EucReading e = read_euc_jp(text.bytes, text.whole);
  // Read only where it tells: a text that is neither valid UTF-8 nor valid
  // EUC-JP, as Shift JIS text nearly always is, is Shift JIS either way.
  if (!u.valid && !e.valid) return {Looks::shift_jis, false};
  const bool cp932 = cp932_text(text.bytes, text.whole);
  if (e.valid && ((e.pairs >= euc_pairs && e.high) ||
                  (e.pairs >= euc_pairs_not_cp932 && !cp932))) {
    return {Looks::euc_jp, false};
  }
  return {Looks::shift_jis,
          cp932 && (u.valid || e.valid) && any_high(text.bytes)};
}

Looks looks_like(Bytes head, bool whole) { return verdict(head, whole).looks; }

bool ambiguous(Bytes head, bool whole) {
  return verdict(head, whole).ambiguous;
}

}  // namespace veldo::utf8
