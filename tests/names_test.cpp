// The names veldo-rescue writes, from tables of names.
#include "rescue/names.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"

using namespace std::string_literals;
using namespace veldo::rescue;

namespace {

std::string decoded_or_kept(std::string_view name) {
  std::string decoded;
  return decode_cp932_name(name, decoded) ? decoded : std::string(name);
}

}  // namespace

TEST(Names, FoldedAsUnicodeSimpleCaseFolding) {
  struct Case {
    const char* name;
    const char* folded;
  };
  for (const Case& c : {
           Case{"ÀÉ.TXT", "àé.txt"},           // Latin-1
           Case{"Ⅰ", "ⅰ"},                     // U+2160, CP932 87 54
           Case{"ΣΑΣ ς", "σασ σ"},             // final sigma folds too
           Case{"ẞ", "ß"},                     // S: not "ss"
           Case{"\u212A\u2126\u212B", "kωå"},  // Kelvin, ohm, angstrom signs
           Case{"µ", "μ"},                     // micro sign to Greek mu
           Case{"ǅ", "ǆ"},                     // title case
           Case{"ᾈ", "ᾀ"},                     // S: not "ἀι"
           Case{"Ꭰꭰ", "ᎠᎠ"},               // Cherokee folds to its capitals
           Case{"𐐀", "𐐨"},                     // four bytes: Deseret
           Case{"ßİŉ", "ßİŉ"},                 // full folding only, or Turkic
           Case{"ｱ ア ａ", "ｱ ア ａ"},         // no case
           Case{"\xc3\x80\xff\xc3", "\xc3\xa0\xff\xc3"},  // not UTF-8, kept
       }) {
    EXPECT_EQ(folded(c.name), c.folded) << c.name;
  }
  // Roman numeral one as CP932 writes it twice, NEC's and IBM's.
  EXPECT_EQ(folded(decoded_or_kept("\x87\x54.TXT")),
            folded(decoded_or_kept("\xfa\x40.TXT")));
  EXPECT_NE(folded("ss"), folded("ß"));
  EXPECT_NE(folded("I"), folded("Ⅰ"));
}

TEST(Names, KatakanaNamesThatAreAlsoUtf8AreDecoded) {
  // Every name of two half-width katakana (CP932 A1-DF, U+FF61-U+FF9F in
  // order) and ".TXT": 30 leads C2-DF times 31 trails A1-BF are UTF-8.
  const auto katakana = [](int byte) {
    const int v = 0xFF61 + byte - 0xA1;
    return std::string{static_cast<char>(0xE0 | v >> 12),
                       static_cast<char>(0x80 | (v >> 6 & 0x3F)),
                       static_cast<char>(0x80 | (v & 0x3F))};
  };
  int utf8_names = 0;
  for (int a = 0xA1; a <= 0xDF; ++a) {
    for (int b = 0xA1; b <= 0xDF; ++b) {
      const std::string name{
          static_cast<char>(a), static_cast<char>(b), '.', 'T', 'X', 'T'};
      utf8_names += valid_utf8(name);
      std::string decoded;
      EXPECT_TRUE(decode_cp932_name(name, decoded)) << a << ' ' << b;
      EXPECT_EQ(decoded, katakana(a) + katakana(b) + ".TXT") << a << ' ' << b;
    }
  }
  EXPECT_EQ(utf8_names, 30 * 31);
}

TEST(Names, ValidUtf8DecodedOnlyWhenItReadsAsKatakanaInCapitals) {
  struct Case {
    const char* name;
    const char* written;
  };
  for (const Case& c : {
           Case{"\xc3\xbd.TXT", "ﾃｽ.TXT"}, Case{"\xc3\xbd", "ﾃｽ"},
           Case{"DATA\xce\xa9\xc2\xb1.DOC", "DATAﾎｩﾂｱ.DOC"},
           Case{"ΣΩ.TXT", "ﾎ｣ﾎｩ.TXT"},  // capitals alone: taken for DOS's
           Case{"CAFé.TXT", "CAFﾃｩ.TXT"},
           // A small letter keeps UTF-8, a katakana name's too.
           Case{"café.txt", "café.txt"}, Case{"naïve.txt", "naïve.txt"},
           Case{"é.txt", "é.txt"}, Case{"Ωmega.txt", "Ωmega.txt"},
           Case{"\xc3\xbd.txt", "ý.txt"},
           // A byte outside A1-DF keeps UTF-8.
           Case{"Ångström.doc", "Ångström.doc"},  // Å: C3 85
           Case{"É.TXT", "É.TXT"},                // C3 89
           Case{"メモ.TXT", "メモ.TXT"},
           Case{"README.TXT", "README.TXT"},  // no byte from 0x80 up
       }) {
    EXPECT_EQ(decoded_or_kept(c.name), c.written) << c.name;
  }
}

TEST(Names, NameWithAControlCharacterIsKept) {
  // Each would decode but for its control byte; the first two are not
  // UTF-8, the last would be read as katakana.
  for (const std::string& name :
       {"\x95\xf1\x01.DOC"s, "\x95\xf1\x7f"s, "\x95\xf1\0.DOC"s, "\t\x95\xf1"s,
        "\xc3\xbd\n.TXT"s}) {
    std::string decoded = "untouched";
    EXPECT_FALSE(decode_cp932_name(name, decoded)) << hex_bytes(name);
    EXPECT_EQ(decoded, "untouched");
  }
}

TEST(Names, HexBytesInLowercase) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  for (const Case& c :
       {Case{"", ""}, Case{"\0\x0f\xf0\xff"s, "000ff0ff"},
        Case{"\xab\xcd\xef\x9a", "abcdef9a"}, Case{"A.z", "412e7a"}}) {
    EXPECT_EQ(hex_bytes(c.bytes), c.hex);
  }
}

TEST(Names, ShownUtf8ReplacesEachByteThatIsNoUtf8) {
  struct Case {
    const char* bytes;
    const char* shown;
  };
  for (const Case& c : {
           Case{"a\xffz", "a\uFFFDz"},
           Case{"\x95\xf1Z", "\uFFFD\uFFFDZ"},                    // CP932 報
           Case{"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong
           Case{"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
           Case{"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // > U+10FFFF
           Case{"x\xe3\x81", "x\uFFFD\uFFFD"},                    // cut short
           Case{"é😀", "é😀"},
       }) {
    EXPECT_EQ(shown_utf8(c.bytes), c.shown) << c.bytes;
  }
}
