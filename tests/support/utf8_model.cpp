#include "tests/support/utf8_model.h"

#include "utf8/cp932.h"

namespace veldo::testing {

namespace {

void put(std::string& text, std::uint32_t v) {
  char bytes[4];
  text.append(bytes,
              static_cast<std::size_t>(utf8::put_utf8(v, bytes) - bytes));
}

}  // namespace

Utf8Model utf8_model(const std::string& dos) {
  std::string unix_text;
  const std::string text = dos.substr(0, dos.find('\x1A'));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      unix_text += text[i];
    }
  }
  Utf8Model model;
  for (std::size_t i = 0; i < unix_text.size(); ++i) {
    const int c = static_cast<unsigned char>(unix_text[i]);
    const int next = i + 1 < unix_text.size()
                         ? static_cast<unsigned char>(unix_text[i + 1])
                         : -1;
    std::uint32_t v = 0;
    bool decoded = false;
    if (utf8::is_cp932_lead(c) && next >= 0 && utf8::is_cp932_trail(next)) {
      v = utf8::cp932_pairs[utf8::cp932_lead_index[c]]
                           [utf8::cp932_trail_index[next]];
      decoded = v != 0;
      ++i;
    } else if (!utf8::is_cp932_lead(c)) {
      v = utf8::single_scalar(c);
      decoded = c < 0x80 || v != 0;
    }
    if (!decoded) {
      v = utf8::mark_scalar;
      ++model.marks;
    }
    put(model.text, v);
  }
  return model;
}

}  // namespace veldo::testing
