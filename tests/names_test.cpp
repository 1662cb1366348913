// The names veldo-rescue writes, from tables of names; and the walk's
// naming of a folder whose names fold or look like temporaries.
#include "rescue/names.h"

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "driver/system.h"
#include "gtest/gtest.h"
#include "rescue/record.h"
#include "rescue/rescue.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace veldo::rescue;

namespace {

std::string repeated(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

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

TEST(Names, LongNamesShortenedToFit) {
  struct Case {
    std::string name, shortened;
  };
  const std::string sjis_200 = repeated("\x95\xf1", 98) + ".TXT";
  ASSERT_EQ(sjis_200.size(), 200u);
  std::string long_decoded;
  ASSERT_TRUE(decode_cp932_name(sjis_200, long_decoded));
  ASSERT_EQ(long_decoded.size(), 298u);
  for (const Case& c : {
           // 80 whole characters of 3 bytes fit before the mark.
           Case{long_decoded, repeated("報", 80) + "~51fd2343.TXT"},
           Case{repeated("a", 300), repeated("a", 246) + "~279e8f01"},
           // A four-byte character is not cut: 61 of them, 244 bytes.
           Case{repeated("😀", 70), repeated("😀", 61) + "~2b714fb5"},
           Case{repeated("\xff", 300), repeated("\xff", 246) + "~d16bd729"},
           // An extension of more than 16 bytes is not kept.
           Case{repeated("a", 250) + ".verylongextension1",
                repeated("a", 246) + "~369c49fd"},
           Case{repeated("a", 251) + ".txt", repeated("a", 251) + ".txt"},
       }) {
    const std::string s = shortened(c.name);
    EXPECT_EQ(s, c.shortened);
    EXPECT_LE(s.size(), name_max);
  }
  // Alike up to the cut, apart after it.
  EXPECT_NE(shortened(repeated("a", 260) + "1.txt"),
            shortened(repeated("a", 260) + "2.txt"));
}

TEST(Names, ToldApartNeverTemporaryAndFitting) {
  struct Case {
    std::string name;
    int k;
    std::string told;
  };
  for (const Case& c : {
           Case{"報告書.DOC", 2, "報告書~2.DOC"},
           Case{"README", 3, "README~3"},
           Case{".profile", 2, ".profile~2"},
           Case{"a.txt.veldo-part", 2, "a.txt.veldo-part~2"},
           Case{"x.Veldo-Part", 2, "x.Veldo-Part~2"},
           Case{".veldo-part-0000abcd", 10, "~10.veldo-part-0000abcd"},
           Case{".VELDO-PART", 2, "~2.VELDO-PART~2"},
           Case{".veldo-part.txt", 2, "~2.veldo-part.txt"},
           Case{"ｘ.ｖｅｌｄｏ－ｐａｒｔ", 2, "ｘ~2.ｖｅｌｄｏ－ｐａｒｔ"},
           Case{repeated("a", 251) + ".txt", 2, repeated("a", 249) + "~2.txt"},
           Case{repeated("報", 84) + ".TXT", 2, repeated("報", 83) + "~2.TXT"},
           Case{repeated("a", 250) + ".verylongextension1", 2,
                repeated("a", 250) + ".ve~2"},
           Case{repeated("a", 244) + ".veldo-part", 100,
                repeated("a", 240) + ".veldo-part~100"},
       }) {
    EXPECT_EQ(told_apart(c.name, c.k), c.told) << c.name;
  }
}

TEST(Names, TemporaryNames) {
  struct Case {
    std::string name;
    bool temporary;
  };
  const Case cases[] = {
      {".veldo-part-0000abcd", true},
      {".VELDO-PART-0000ABCD", true},
      {".Veldo-Part", true},
      {".veldo-partition", true},
      {"x.VELDO-PART", true},
      {"a.txt.veldo-part", true},
      {"~2.veldo-part", true},
      {".veldo-part" + repeated("x", 240) + ".VELDO-PART", true},
      {repeated("報", 81) + ".veldo-part", true},
      {".ｖｅｌｄｏ－ｐａｒｔ", false},  // full-width: another name
      {"．veldo-part", false},
      {"x.ＶＥＬＤＯ-PART", false},
      {"veldo-part", false},
      {".veldo-par", false},
      {"x.veldo-part~2", false},
      {"a.veldo-part.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(temporary_name(c.name), c.temporary) << c.name;
    for (const int k : {2, 9, 10, 1000}) {
      const std::string told = told_apart(c.name, k);
      EXPECT_FALSE(temporary_name(told)) << told;
      EXPECT_LE(told.size(), name_max) << told;
      EXPECT_TRUE(valid_utf8(told)) << told;
    }
  }
  struct Made {
    std::uint32_t n;
    const char* name;
  };
  for (const Made& m : {Made{0, ".veldo-part-00000000"},
                        Made{0xabcdef12, ".veldo-part-abcdef12"},
                        Made{UINT32_MAX, ".veldo-part-ffffffff"}}) {
    EXPECT_EQ(temporary_name_of(m.n), m.name);
    EXPECT_EQ(temporary_name_of(m.n).size(), temporary_name_length);
    EXPECT_TRUE(temporary_name(m.name));
  }
}

// A folder whose names are one when folded, or look like temporaries: the
// walk names each (and ends), none under a temporary name.
TEST(Names, WalkGivesEachNameAnOutput) {
  char dir[] = "/tmp/veldo-names-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const fs::path src = fs::path(dir) / "src", dst = fs::path(dir) / "dst";
  fs::create_directories(src);
  for (const char* name :
       {".VELDO-PART", "x.Veldo-Part", ".veldo-part-0000abcd", "\x87\x54.TXT",
        "\xfa\x40.TXT", "À.txt", "à.txt"}) {
    std::ofstream(src / name) << "x\r\n";
  }
  Options options;
  options.threads = 1;
  EXPECT_EQ(rescue(src.c_str(), dst.c_str(), veldo::system_calls(), options),
            veldo::status_ok);
  std::set<std::string> written;
  for (const auto& e : fs::directory_iterator(dst)) {
    written.insert(e.path().filename().string());
  }
  const std::set<std::string> expected = {
      "~2.VELDO-PART~2", "x.Veldo-Part~2", "~2.veldo-part-0000abcd",
      "Ⅰ.TXT",           "ⅰ~2.TXT",        "À.txt",
      "à~2.txt",         manifest_name,    codes_name,
      record_name};
  EXPECT_EQ(written, expected);
  fs::remove_all(dir);
}
