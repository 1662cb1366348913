// The detector alone (utf8/detect.h): what a head looks like, whether it
// is ambiguous, and when it is the whole input. The texts are written out
// as bytes, each encoding as iconv writes it.
#include "utf8/detect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace veldo {
namespace {

using utf8::Looks;

Looks looks(const std::string& text, bool whole) {
  return utf8::looks_like(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, whole);
}

bool ambiguous(const std::string& text, bool whole) {
  return utf8::ambiguous(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, whole);
}

std::string nuls(std::size_t n) { return std::string(n, '\0'); }

struct DetectCase {
  const char* what;
  std::string head;
  bool whole;
  Looks looks;
  bool ambiguous;
};

const DetectCase detect_cases[] = {
    // A DOS text ends at its first Ctrl-Z: NUL slack after it, as a disk
    // image leaves it, is no binary data, in a head whole or not.
    {"Shift JIS, Ctrl-Z, NUL slack",
     "\x93\xFA\x96\x7B\x8C\xEA\r\n\x1A" + nuls(500), true, Looks::shift_jis,
     false},
    {"slack of Ctrl-Z and NUL, head not whole",
     "\x93\xFA\x96\x7B\r\n\x1A\x1A" + nuls(3) + "\x1A" + nuls(4000), false,
     Looks::shift_jis, false},
    {"UTF-8 before the slack", "\xE3\x83\xA1\xE3\x83\xA2\n\x1A" + nuls(9), true,
     Looks::utf8, false},
    {"UTF-16LE before the slack",
     std::string("a\0b\0\r\0\n\0", 8) + "\x1A" + nuls(7), true, Looks::utf16,
     false},
    {"an empty text in its slack", "\x1A" + nuls(100), true, Looks::shift_jis,
     false},
    {"a NUL before the Ctrl-Z", "text" + nuls(1) + "\x1A" + nuls(4), true,
     Looks::binary, false},
    {"text among the NULs after the Ctrl-Z",
     "text\x1A" + nuls(4) + "more" + nuls(4), true, Looks::binary, false},
    // NULs in one lane are UTF-16 only with none in the other.
    {"all zeros", nuls(4096), true, Looks::binary, false},
    {"all zeros, head not whole", nuls(4096), false, Looks::binary, false},
    {"one NUL", nuls(1), true, Looks::binary, false},
    {"NULs in one lane and some in the other",
     nuls(4) + "a" + nuls(1) + "b" + nuls(1), true, Looks::binary, false},
    {"UTF-16BE, no mark", std::string("\0a\0b\0\n", 6), true, Looks::utf16,
     false},
    // One sequence of three bytes or more is UTF-8, however short.
    {"メモ in UTF-8", "\xE3\x83\xA1\xE3\x83\xA2", true, Looks::utf8, false},
    {"済 in UTF-8, CR LF", "\xE6\xB8\x88\r\n", true, Looks::utf8, false},
    {"「了解しました。」 in UTF-8",
     "\xE3\x80\x8C\xE4\xBA\x86\xE8\xA7\xA3\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97"
     "\xE3\x81\x9F\xE3\x80\x82\xE3\x80\x8D\n",
     true, Looks::utf8, false},
    {"𠮷 in UTF-8", "\xF0\xA0\xAE\xB7", true, Looks::utf8, false},
    {"済 cut by the file's end", "\xE6\xB8", true, Looks::shift_jis, true},
    {"a sequence cut by the head's end is none", "ok\xE6\xB8", false,
     Looks::shift_jis, true},
    {"é: one sequence of two", "caf\xC3\xA9\n", true, Looks::shift_jis, true},
    // The price of the rule above: Shift JIS of a kanji from 0xE0 with a
    // trail of 0x80-0xBF, and a kana or punctuation after it. 爐、
    {"Shift JIS that is UTF-8 too", "\xE0\xA2\x81\x41", true, Looks::utf8,
     false},
    // EUC-JP that CP932 does not decode is EUC-JP from two pairs on.
    {"メモ in EUC-JP", "\xA5\xE1\xA5\xE2", true, Looks::euc_jp, false},
    {"メモ in EUC-JP, CR LF", "\xA5\xE1\xA5\xE2\r\n", true, Looks::euc_jp,
     false},
    {"野 in EUC-JP: one pair, its CP932 lead left alone", "\xCC\xEE", true,
     Looks::shift_jis, false},
    {"Shift JIS cut after a lead: 升 and a lead", "\x8F\xA1\xE0", true,
     Looks::shift_jis, false},
    // Valid both ways and too short to tell: converted, and ambiguous.
    {"済 in EUC-JP: ｺﾑ in CP932", "\xBA\xD1", true, Looks::shift_jis, true},
    {"ｱｲ: EUC-JP's 渦", "\xB1\xB2\r\n", true, Looks::shift_jis, true},
    {"ﾃｽ: UTF-8's ý", "\xC3\xBD", true, Looks::shift_jis, true},
    {"Shift JIS 日本語", "\x93\xFA\x96\x7B\x8C\xEA\r\n", true, Looks::shift_jis,
     false},
    {"ASCII", "plain text\r\n", true, Looks::shift_jis, false},
    {"empty", "", true, Looks::shift_jis, false},
    {"UTF-8 À, 0x80 is no CP932", "\xC3\x80", true, Looks::shift_jis, false},
};

TEST(Utf8Detector, TellsEachHeadAndWhetherItIsAmbiguous) {
  for (const DetectCase& c : detect_cases) {
    EXPECT_EQ(looks(c.head, c.whole), c.looks) << c.what;
    EXPECT_EQ(ambiguous(c.head, c.whole), c.ambiguous) << c.what;
  }
}

// A head is whole when a read found the input's end, or when a regular
// file was as long as the head when it was opened.
TEST(Utf8Detector, TellsAWholeHead) {
  struct Case {
    std::size_t head;
    bool ended;
    std::optional<std::uint64_t> size;
    bool whole;
  };
  constexpr std::size_t full = 128 * 1024;
  const Case cases[] = {
      {10, true, 10, true},
      {full, false, full, true},           // no read has found the end yet
      {full, false, full + 1, false},      // more follows
      {full, false, std::nullopt, false},  // a pipe's full read
      {700, false, std::nullopt, false},   // a pipe's first read
      {0, true, std::nullopt, true},       // an empty pipe
      {0, true, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::head_is_whole(c.head, c.ended, c.size), c.whole)
        << c.head << " " << c.ended;
  }
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

// The documents that come with the program and the test fixtures: each
// is what it is, and no Shift JIS one is ambiguous.
TEST(Utf8Detector, TakesTheShippedTextsForWhatTheyAre) {
  const struct {
    std::string path;
    Looks looks;
  } texts[] = {
      {VELDO_EXAMPLES "/sample.txt", Looks::shift_jis},
      {VELDO_FIXTURES "/sample.expected", Looks::shift_jis},
      {VELDO_FIXTURES "/usage.expected", Looks::shift_jis},
      {VELDO_FIXTURES "/sample.utf8.expected", Looks::utf8},
      {VELDO_FIXTURES "/usage.utf8.expected", Looks::utf8},
  };
  for (const auto& t : texts) {
    const std::string text = contents(t.path);
    EXPECT_EQ(looks(text, true), t.looks) << t.path;
    EXPECT_FALSE(ambiguous(text, true)) << t.path;
  }
}

}  // namespace
}  // namespace veldo

// An empty head, as an empty vector gives it (no bytes, no pointer): Shift
// JIS, the text of an empty file, whole or not.
TEST(Utf8Detector, EmptyHeadIsShiftJis) {
  const std::vector<std::uint8_t> none;
  for (const bool whole : {true, false}) {
    const veldo::utf8::Verdict v = veldo::utf8::verdict(none, whole);
    EXPECT_EQ(v.looks, veldo::utf8::Looks::shift_jis);
    EXPECT_FALSE(v.ambiguous);
  }
}
