// Realistic Shift JIS text: paragraphs of kana, kanji and ASCII with
// half-width katakana, tables drawn with the vendor box-drawing codes,
// formulas with the vendor symbols. Made piece by piece by chunk().
//
// Every code it draws is one that CP932 decodes (utf8/cp932_table.h),
// apart from the vendor codes of the two tables, which it draws on
// purpose: the box pieces (lead 0x86, a row CP932 leaves empty) and the
// symbols (lead 0x87), together with one symbol of that row that neither
// table holds, 0x87 0x93, which CP932 decodes. It ends on a whole code.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "utf8/cp932.h"

namespace veldo_bench {

// Whether CP932 decodes the pair: a kanji row has cells it leaves empty.
constexpr bool cp932_decodes(int lead, int trail) {
  using namespace veldo::utf8;
  return is_cp932_lead(lead) && is_cp932_trail(trail) &&
         cp932_pairs[cp932_lead_index[lead]][cp932_trail_index[trail]] != 0;
}

class Writer {
 public:
  // dense: every line 40 vendor codes, a box table with no text in it.
  // converted: the vendor codes of the two tables as veldo converts them,
  // text that every CP932 decoder decodes whole.
  Writer(bool crlf, std::uint32_t seed, bool dense = false,
         bool converted = false)
      : crlf_(crlf), dense_(dense), converted_(converted), rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void pair(int lead, int trail) {
    if (converted_) veldo::convert_pair(lead, trail);
    text_ += static_cast<char>(lead);
    text_ += static_cast<char>(trail);
  }
  void newline() { text_ += crlf_ ? "\r\n" : "\n"; }

  void hiragana() { pair(0x82, 0x9F + pick(83)); }
  void katakana() {
    const int t = 0x40 + pick(86);
    pair(0x83, t == 0x7F ? 0x80 : t);
  }
  void kanji() {
    // Level 1 and 2 kanji: leads 0x88 to 0x9F and 0xE0 to 0xEA, in the
    // cells CP932 fills (rows 0x98 and 0xEA end early).
    for (;;) {
      const int lead = pick(4) == 0 ? 0xE0 + pick(11) : 0x89 + pick(23);
      int trail = 0x40 + pick(188);
      if (trail >= 0x7F) ++trail;
      if (!cp932_decodes(lead, trail)) continue;
      pair(lead, trail);
      return;
    }
  }
  void punctuation() {
    static const int marks[] = {0x41, 0x42, 0x75, 0x76, 0x45};
    pair(0x81, marks[pick(5)]);
  }

  void sentence() {
    const int n = 12 + pick(30);
    for (int i = 0; i < n; ++i) {
      const int r = pick(100);
      if (r < 40)
        hiragana();
      else if (r < 75)
        kanji();
      else if (r < 85)
        katakana();
      else if (r < 92)
        text_ += static_cast<char>(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789"[pick(37)]);
      else if (r < 96)
        text_ += static_cast<char>(0xA6 + pick(58));  // half-width kana
      else
        punctuation();
    }
    pair(0x81, 0x42);
  }

  void paragraph() {
    const int lines = 2 + pick(6);
    for (int i = 0; i < lines; ++i) {
      sentence();
      newline();
    }
    newline();
  }

  // A table drawn with the vendor codes (lead 0x86).
  void table() {
    const int cols = 2 + pick(3);
    const int width = 3 + pick(4);
    auto rule = [&](int left, int mid, int right, int bar) {
      pair(0x86, left);
      for (int c = 0; c < cols; ++c) {
        for (int w = 0; w < width; ++w) pair(0x86, bar);
        pair(0x86, c + 1 < cols ? mid : right);
      }
      newline();
    };
    rule(0xAE, 0xCE, 0xB2, 0xA2);  // ┌ ┬ ┐ ─
    const int rows = 2 + pick(4);
    for (int r = 0; r < rows; ++r) {
      pair(0x86, 0xA4);  // │
      for (int c = 0; c < cols; ++c) {
        for (int w = 0; w < width; ++w) pick(3) ? kanji() : hiragana();
        pair(0x86, 0xA4);
      }
      newline();
      if (r + 1 < rows) rule(0xBE, 0xDE, 0xC6, 0xA2);  // ├ ┼ ┤ ─
    }
    rule(0xB6, 0xD6, 0xBA, 0xA2);  // └ ┴ ┘ ─
    newline();
  }

  // A formula with the vendor symbols (lead 0x87).
  void formula() {
    static const int symbols[] = {0x90, 0x91, 0x92, 0x95, 0x96,
                                  0x97, 0x9A, 0x9B, 0x9C, 0x93};
    for (int i = 0; i < 4 + pick(6); ++i) {
      pair(0x82, 0x60 + pick(26));  // full-width letter
      pair(0x87, symbols[pick(10)]);
    }
    pair(0x82, 0x60 + pick(26));
    newline();
  }

  // A line of 40 codes of both tables, in table order as a drawing has
  // them mostly.
  void dense_line() {
    static const int box[] = {0xAE, 0xCE, 0xB2, 0xA2, 0xA4, 0xBE, 0xDE, 0xC6};
    for (int i = 0; i < 40; ++i) {
      if (pick(10) == 0) {
        pair(0x87, 0x90 + pick(3));
      } else {
        pair(0x86, box[pick(8)]);
      }
    }
    newline();
  }

  std::string& chunk() {
    text_.clear();
    if (dense_) {
      dense_line();
      return text_;
    }
    const int r = pick(100);
    if (r < 94)
      paragraph();
    else if (r < 98)
      table();
    else
      formula();
    return text_;
  }

 private:
  bool crlf_;
  bool dense_;
  bool converted_;
  std::mt19937 rng_;
  std::string text_;
};

// Cuts text, which starts on a code, to its first n bytes; a code that
// the cut would split becomes a space, so the text ends on a whole code.
inline void cut_at_code(std::string& text, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    i +=
        veldo::utf8::is_cp932_lead(static_cast<unsigned char>(text[i])) ? 2 : 1;
  }
  text.resize(n);
  if (i > n) text[n - 1] = ' ';
}

// size bytes of it.
inline std::string make_corpus(std::size_t size, bool crlf,
                               std::uint32_t seed = 1, bool dense = false) {
  Writer w(crlf, seed, dense);
  std::string text;
  while (text.size() < size) text += w.chunk();
  cut_at_code(text, size);
  return text;
}

}  // namespace veldo_bench
