// How the detector takes short texts: every text of one and of two JIS X
// 0208 characters in Shift JIS, EUC-JP and UTF-8, bare and with a CR LF,
// and one Shift JIS character followed by the lead byte of a second (a
// text cut in a character). Reads the characters from standard input, a
// line each: their Shift JIS, EUC-JP and UTF-8 bytes in hex
// (bench/detect_short.py makes them with Python's codecs), and prints how
// many texts of each set looks_like takes for what, and how many
// ambiguous() marks.
#include <array>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "utf8/detect.h"
#include "utf8/texts.h"

namespace {

using veldo::utf8::Looks;
using Code = std::vector<std::uint8_t>;

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

constexpr int kinds = static_cast<int>(Looks::binary) + 1;

struct Tally {
  std::array<std::uint64_t, kinds> looks{};
  std::uint64_t ambiguous = 0;
  std::uint64_t texts = 0;
  void take(const std::uint8_t* p, std::size_t n) {
    const std::span<const std::uint8_t> text(p, n);
    ++looks[static_cast<int>(veldo::utf8::looks_like(text, true))];
    ambiguous += veldo::utf8::ambiguous(text, true);
    ++texts;
  }
  void print(const char* what) const {
    std::printf("%-28s %10llu texts:", what,
                static_cast<unsigned long long>(texts));
    for (int k = 0; k < kinds; ++k) {
      if (looks[k] != 0) {
        std::printf(" %s %llu", veldo::utf8::looks_names[k],
                    static_cast<unsigned long long>(looks[k]));
      }
    }
    std::printf("; ambiguous %llu\n",
                static_cast<unsigned long long>(ambiguous));
  }
};

void measure(const char* name, const std::vector<Code>& codes) {
  for (const bool crlf : {false, true}) {
    Tally one, two;
    std::uint8_t text[16];
    for (const Code& a : codes) {
      std::size_t n = 0;
      for (std::uint8_t b : a) text[n++] = b;
      const std::size_t after_a = n;
      if (crlf) text[n++] = '\r', text[n++] = '\n';
      one.take(text, n);
      for (const Code& b : codes) {
        n = after_a;
        for (std::uint8_t c : b) text[n++] = c;
        if (crlf) text[n++] = '\r', text[n++] = '\n';
        two.take(text, n);
      }
    }
    const std::string end = crlf ? " + CR LF" : "";
    one.print((std::string(name) + ", one" + end).c_str());
    two.print((std::string(name) + ", two" + end).c_str());
  }
}

}  // namespace

int main() {
  std::vector<Code> sjis, euc, utf8;
  std::string s, e, u;
  while (std::cin >> s >> e >> u) {
    sjis.push_back(from_hex(s));
    euc.push_back(from_hex(e));
    utf8.push_back(from_hex(u));
  }
  std::printf("%zu characters\n", sjis.size());
  measure("Shift JIS", sjis);
  measure("EUC-JP", euc);
  measure("UTF-8", utf8);
  // One character and the lead byte of a second, the text cut there.
  std::set<std::uint8_t> leads;
  for (const Code& c : sjis) leads.insert(c[0]);
  Tally cut;
  for (const Code& a : sjis) {
    for (const std::uint8_t lead : leads) {
      const std::uint8_t text[] = {a[0], a[1], lead};
      cut.take(text, 3);
    }
  }
  cut.print("Shift JIS, one and a lead");
}
