#include "rescue/names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "rescue/fold_table.h"
#include "utf8/cp932.h"
#include "utf8/sequence.h"

namespace veldo::rescue {

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t sequence_at(std::string_view s, std::size_t i) {
  const utf8::Sequence q = utf8::sequence_at(
      reinterpret_cast<const std::uint8_t*>(s.data()) + i, s.size() - i);
  return q.cut ? 0 : q.length;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_at(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// Whether the valid UTF-8 name reads as a half-width katakana name from
// DOS (decode_cp932_name).
bool half_width_katakana_name(std::string_view name) {
  bool high = false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') return false;
    if (c < 0x80) continue;
    if (c < 0xA1 || c > 0xDF) return false;
    high = true;
  }
  return high;
}

}  // namespace

bool decode_cp932_name(std::string_view name, std::string& decoded) {
  using namespace veldo::utf8;
  if (valid_utf8(name) && !half_width_katakana_name(name)) return false;
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const int c = static_cast<unsigned char>(name[i]);
    std::uint16_t v;
    if (is_cp932_lead(c)) {
      if (i + 1 == name.size()) return false;
      v = cp932_pair_rows[cp932_lead_index[c]]
                         [static_cast<unsigned char>(name[++i])];
      if (v <= not_a_trail) return false;
    } else {
      v = single_scalar(c);
      if (c >= 0x80 && v == 0) return false;
      if (c < 0x20 || c == 0x7F) return false;
    }
    char bytes[max_utf8_per_code];
    out.append(bytes, put_utf8(v, bytes));
  }
  decoded = std::move(out);
  return true;
}

namespace {

// The simple case folding of v.
char32_t fold(char32_t v) {
  const FoldRun* run = std::upper_bound(
      std::begin(fold_runs), std::end(fold_runs), v,
      [](char32_t c, const FoldRun& r) { return c < r.first; });
  if (run == std::begin(fold_runs)) return v;
  --run;
  if (v > run->last || (v - run->first) % run->step != 0) return v;
  return static_cast<char32_t>(static_cast<std::int32_t>(v) + run->delta);
}

void append_utf8(char32_t v, std::string& out) {
  const auto put = [&](char32_t b) { out += static_cast<char>(b); };
  if (v < 0x80) {
    put(v);
  } else if (v < 0x800) {
    put(0xC0 | v >> 6);
    put(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    put(0xE0 | v >> 12);
    put(0x80 | (v >> 6 & 0x3F));
    put(0x80 | (v & 0x3F));
  } else {
    put(0xF0 | v >> 18);
    put(0x80 | (v >> 12 & 0x3F));
    put(0x80 | (v >> 6 & 0x3F));
    put(0x80 | (v & 0x3F));
  }
}

}  // namespace

std::string folded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = sequence_at(name, i);
    if (n == 0) {  // kept as it is
      out += name[i++];
      continue;
    }
    const auto byte = [&](std::size_t k) {
      return static_cast<char32_t>(static_cast<unsigned char>(name[i + k]));
    };
    static constexpr char32_t lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t v = byte(0) & lead_bits[n];
    for (std::size_t k = 1; k < n; ++k) v = v << 6 | (byte(k) & 0x3F);
    append_utf8(fold(v), out);
    i += n;
  }
  return out;
}

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

std::string hex_bytes(std::string_view s) {
  std::string hex;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    hex += hex_digits[c >> 4];
    hex += hex_digits[c & 0xF];
  }
  return hex;
}

bool from_hex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

namespace {

// Where the extension of name starts (its last dot, not the first byte),
// or name.size().
std::size_t extension_at(std::string_view name) {
  const std::size_t at = name.rfind('.');
  return at == std::string_view::npos || at == 0 ? name.size() : at;
}

// name cut so that it takes at most room bytes: the part before its
// extension cut at the end of a character (a byte that is not UTF-8 is
// one), the extension kept when it is at most kept_extension_max bytes.
// The cut part, and what follows it (the extension or nothing), as two.
std::pair<std::string_view, std::string_view> cut_to(std::string_view name,
                                                     std::size_t room) {
  if (name.size() <= room) return {name, {}};
  std::size_t at = extension_at(name);
  if (name.size() - at > kept_extension_max) at = name.size();
  const std::string_view extension = name.substr(at);
  const std::size_t keep = room - extension.size();
  std::size_t end = 0;
  while (end < at) {
    const std::size_t n = std::max<std::size_t>(sequence_at(name, end), 1);
    if (end + n > keep) break;
    end += n;
  }
  return {name.substr(0, end), extension};
}

}  // namespace

std::string shortened(std::string_view name) {
  if (name.size() <= name_max) return std::string(name);
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char ch : name) {
    hash = (hash ^ static_cast<unsigned char>(ch)) * 16777619u;
  }
  std::string mark = "~";
  for (int shift = 28; shift >= 0; shift -= 4) {
    mark += hex_digits[hash >> shift & 0xF];
  }
  const auto [cut, extension] = cut_to(name, name_max - mark.size());
  std::string out(cut);
  out += mark;
  out.append(extension);
  return out;
}

std::string temporary_name_of(std::uint32_t n) {
  std::string name(temporary_suffix);
  name += '-';
  for (int shift = 28; shift >= 0; shift -= 4) {
    name += hex_digits[n >> shift & 0xF];
  }
  return name;
}

namespace {

bool starts_as_temporary(std::string_view folded_name) {
  return folded_name.substr(0, temporary_suffix.size()) == temporary_suffix;
}

bool ends_as_temporary(std::string_view folded_name) {
  return folded_name.size() >= temporary_suffix.size() &&
         folded_name.substr(folded_name.size() - temporary_suffix.size()) ==
             temporary_suffix;
}

}  // namespace

bool temporary_name(std::string_view name) {
  const std::string f = folded(name);
  return starts_as_temporary(f) || ends_as_temporary(f);
}

std::string told_apart(std::string_view name, int k) {
  std::string mark = "~";
  mark.append(std::to_string(k));
  // name cut for so many marks: where a mark goes in it, before the
  // extension or where it was cut, and whether it is a temporary's.
  struct Cut {
    std::string body;
    std::size_t at;
    bool front, end;
  };
  const auto cut_for = [&](std::size_t marks) {
    const auto [part, extension] = cut_to(name, name_max - marks * mark.size());
    Cut c{std::string(part), part.size(), false, false};
    c.body.append(extension);
    if (c.body.size() == name.size()) c.at = extension_at(c.body);
    const std::string f = folded(c.body);
    c.front = starts_as_temporary(f);
    c.end = ends_as_temporary(f);
    return c;
  };
  Cut c = cut_for(1);
  if (c.front && c.end) c = cut_for(2);
  if (!c.front && !c.end) {
    c.body.insert(c.at, mark);
    return c.body;
  }
  std::string told = c.front ? mark : std::string();
  told.append(c.body);
  if (c.end) told.append(mark);
  return told;
}

std::string shown_utf8(std::string_view s) {
  std::string shown;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_at(s, i);
    if (n == 0) {
      shown += replacement_character;
      ++i;
    } else {
      shown.append(s.substr(i, n));
      i += n;
    }
  }
  return shown;
}

std::vector<OutputName> output_names(const std::vector<std::string>& names) {
  std::vector<OutputName> out(names.size());
  std::vector<std::string> decoded(names.size());
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out[i].renamed = decode_cp932_name(names[i], decoded[i]);
    if (!out[i].renamed) order.push_back(i);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (out[i].renamed) order.push_back(i);
  }
  std::unordered_set<std::string> taken;
  const auto take = [&](const std::string& name) {
    std::string candidate = shortened(name);
    std::string key = folded(candidate);
    for (int k = 2; taken.count(key) != 0 || temporary_name(candidate); ++k) {
      candidate = told_apart(name, k);
      key = folded(candidate);
    }
    taken.insert(std::move(key));
    return candidate;
  };
  for (const std::size_t i : order) {
    const std::string& name = out[i].renamed ? decoded[i] : names[i];
    out[i].written = take(name);
    if (out[i].written != name || !valid_utf8(out[i].written)) {
      out[i].renamed = true;
    }
  }
  for (const std::size_t i : order) {
    std::string after = out[i].written;
    after.append(after_end_suffix);
    out[i].after_end = take(after);
  }
  return out;
}

std::string message_path(std::string_view path) {
  std::string shown;
  for (const char c : shown_utf8(path)) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace veldo::rescue
