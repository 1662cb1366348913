#include "rescue/detect_seam.h"

#include <cstring>

namespace veldo::rescue {

namespace {

constexpr std::size_t utf8_sequences = 8;
constexpr std::size_t euc_pairs = 8;

bool utf16(std::span<const std::uint8_t> head) {
  if (head.size() >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) ||
                           (head[0] == 0xFE && head[1] == 0xFF))) {
    return true;
  }
  // A NUL in every other byte of the first few pairs.
  const std::size_t pairs = head.size() / 2 < 16 ? head.size() / 2 : 16;
  if (pairs < 2) return false;
  for (int side = 0; side < 2; ++side) {
    std::size_t nul = 0;
    for (std::size_t i = 0; i < pairs; ++i) nul += head[2 * i + side] == 0;
    if (nul == pairs) return true;
  }
  return false;
}

// Valid UTF-8 with at least utf8_sequences multi-byte sequences, or a byte
// order mark; a sequence cut by the end of head counts unless whole.
bool utf8(std::span<const std::uint8_t> head, bool whole) {
  if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB &&
      head[2] == 0xBF) {
    return true;
  }
  std::size_t sequences = 0;
  for (std::size_t i = 0; i < head.size();) {
    const unsigned c = head[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (n == 0) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if (i + k == head.size()) return !whole && sequences >= utf8_sequences;
      if (head[i + k] < 0x80 || head[i + k] > 0xBF) return false;
    }
    ++sequences;
    i += n;
  }
  return sequences >= utf8_sequences;
}

bool iso_2022_jp(std::span<const std::uint8_t> head) {
  for (std::size_t i = 0; i + 2 < head.size(); ++i) {
    if (head[i] != 0x1B) continue;
    if ((head[i + 1] == '$' && (head[i + 2] == 'B' || head[i + 2] == '@')) ||
        (head[i + 1] == '(' && head[i + 2] == 'J')) {
      return true;
    }
  }
  return false;
}

bool euc_jp(std::span<const std::uint8_t> head) {
  std::size_t pairs = 0;
  bool high = false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const unsigned c = head[i];
    if (c < 0x80) continue;
    if (c == 0x8E && i + 1 < head.size() && head[i + 1] >= 0xA1 &&
        head[i + 1] <= 0xDF) {
      ++i;
      continue;
    }
    if (c < 0xA1 || c == 0xFF || i + 1 == head.size()) return false;
    if (head[i + 1] < 0xA1 || head[i + 1] == 0xFF) return false;
    high = high || c >= 0xE0 || head[i + 1] >= 0xE0;
    ++pairs;
    ++i;
  }
  return pairs >= euc_pairs && high;
}

}  // namespace

Looks looks_like(std::span<const std::uint8_t> head, bool whole) {
  if (head.empty()) return Looks::shift_jis;
  if (utf16(head)) return Looks::utf16;
  if (std::memchr(head.data(), 0, head.size()) != nullptr) {
    return Looks::binary;
  }
  if (iso_2022_jp(head)) return Looks::iso_2022_jp;
  if (utf8(head, whole)) return Looks::utf8;
  if (euc_jp(head)) return Looks::euc_jp;
  return Looks::shift_jis;
}

std::string_view looks_name(Looks looks) {
  switch (looks) {
    case Looks::shift_jis:
      return "Shift JIS";
    case Looks::utf8:
      return "UTF-8";
    case Looks::iso_2022_jp:
      return "ISO-2022-JP";
    case Looks::utf16:
      return "UTF-16";
    case Looks::euc_jp:
      return "EUC-JP";
    case Looks::binary:
      break;
  }
  return "binary";
}

}  // namespace veldo::rescue
