#include "rescue/names.h"

#include <cstdint>
#include <cstdio>

#include "utf8/cp932.h"

namespace veldo::rescue {

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t sequence_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(s[k]);
  };
  const unsigned c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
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

bool decode_cp932_name(std::string_view name, std::string& decoded) {
  using namespace veldo::utf8;
  if (valid_utf8(name)) return false;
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

// The small form of the capital letter v, or v.
char32_t small_form(char32_t v) {
  struct Capitals {
    char32_t first, last, to_small;
  };
  static constexpr Capitals capitals[] = {
      {U'A', U'Z', 0x20},      // ASCII
      {0xFF21, 0xFF3A, 0x20},  // full-width Latin
      {0x0391, 0x03A9, 0x20},  // Greek (U+03A2 is no letter)
      {0x0410, 0x042F, 0x20},  // Cyrillic
      {0x0400, 0x040F, 0x50},  // Cyrillic Ѐ to Џ, Ё among them
  };
  for (const Capitals& c : capitals) {
    if (v >= c.first && v <= c.last && v != 0x03A2) return v + c.to_small;
  }
  return v;
}

}  // namespace

std::string folded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = sequence_at(name, i);
    const auto byte = [&](std::size_t k) {
      return static_cast<char32_t>(static_cast<unsigned char>(name[i + k]));
    };
    char32_t v = 0;
    if (n == 1) {
      v = byte(0);
    } else if (n == 2) {
      v = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    } else if (n == 3) {
      v = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    }
    if (n == 0 || n == 4) {  // kept as it is: no capital letter there
      const std::size_t k = n == 0 ? 1 : n;
      out.append(name.substr(i, k));
      i += k;
      continue;
    }
    char bytes[utf8::max_utf8_per_code];
    out.append(bytes, utf8::put_utf8(small_form(v), bytes));
    i += n;
  }
  return out;
}

std::string hex_bytes(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    hex += digits[c >> 4];
    hex += digits[c & 0xF];
  }
  return hex;
}

bool temporary_name(std::string_view name) {
  return name.substr(0, temporary_suffix.size()) == temporary_suffix ||
         (name.size() >= temporary_suffix.size() &&
          name.substr(name.size() - temporary_suffix.size()) ==
              temporary_suffix);
}

std::string told_apart(std::string_view name, int k) {
  if (name.substr(0, temporary_suffix.size()) == temporary_suffix) {
    std::string marked(1, '~');
    marked.append(std::to_string(k));
    marked.append(name);
    return marked;
  }
  std::size_t at = name.rfind('.');
  if (temporary_name(name) || at == std::string_view::npos || at == 0) {
    at = name.size();
  }
  std::string told(name.substr(0, at));
  told += '~';
  told.append(std::to_string(k));
  told.append(name.substr(at));
  return told;
}

std::string shown_utf8(std::string_view s) {
  std::string shown;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_at(s, i);
    if (n == 0) {
      shown += "\xEF\xBF\xBD";
      ++i;
    } else {
      shown.append(s.substr(i, n));
      i += n;
    }
  }
  return shown;
}

std::string temporary_name_of(std::uint32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, ".veldo-part-%08x", n);
  return text;
}

}  // namespace veldo::rescue
