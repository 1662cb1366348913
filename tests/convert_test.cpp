/*
 * Checks the pair conversion against a hand-written table of source code, result code and
 * character. One table drives the first three tests: each row is converted, its result is decoded
 * by iconv as an outside witness, and then every 16-bit code is tried so that nothing beyond the
 * table converts. The remaining tests cover out-of-byte arguments, the lengths of the code strings
 * and the edges of the lead and trail byte classes.
 */
#include "convert/convert.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>

namespace veldo {
namespace {

// The character a Shift JIS code stands for, as UTF-8, decoded by the C
// library rather than by anything of ours.
std::string decode(int code, const char* charset = "SHIFT_JIS") {
  // Failure to open the charset or to convert yields "?", which matches no character in the table,
  // so a missing charset fails the comparison instead of passing unnoticed.
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "?";
  char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
  char out[8] = {};
  char* ip = in;
  char* op = out;
  size_t il = 2;
  size_t ol = sizeof out;
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // iconv moves op past what it wrote, so the range from out to op is exactly the converted bytes.
  return r == static_cast<size_t>(-1) ? "?" : std::string(out, op);
}

struct Row {
  int from;
  int to;
  const char* character;
};

// 32 rows have lead 0x86 and nine have lead 0x87, the same totals as the 64-byte and 18-byte code
// strings checked below.
constexpr Row rows[] = {
    {0x86AE, 0x84A1, "┌"}, {0x86CE, 0x84A6, "┬"}, {0x86B2, 0x84A2, "┐"},
    {0x86B6, 0x84A4, "└"}, {0x86D6, 0x84A8, "┴"}, {0x86BA, 0x84A3, "┘"},
    {0x86A2, 0x849F, "─"}, {0x86A4, 0x84A0, "│"}, {0x86DE, 0x84A9, "┼"},
    {0x86BE, 0x84A5, "├"}, {0x86C6, 0x84A7, "┤"}, {0x86B1, 0x84AC, "┏"},
    {0x86D5, 0x84B1, "┳"}, {0x86B5, 0x84AD, "┓"}, {0x86B9, 0x84AF, "┗"},
    {0x86DD, 0x84B3, "┻"}, {0x86BD, 0x84AE, "┛"}, {0x86A3, 0x84AA, "━"},
    {0x86A5, 0x84AB, "┃"}, {0x86ED, 0x84B4, "╋"}, {0x86C5, 0x84B0, "┣"},
    {0x86CD, 0x84B2, "┫"}, {0x86C2, 0x84B5, "┠"}, {0x86D1, 0x84B6, "┯"},
    {0x86CA, 0x84B7, "┨"}, {0x86D9, 0x84B8, "┷"}, {0x86E1, 0x84B9, "┿"},
    {0x86BF, 0x84BA, "┝"}, {0x86D2, 0x84BB, "┰"}, {0x86C7, 0x84BC, "┥"},
    {0x86DA, 0x84BD, "┸"}, {0x86E4, 0x84BE, "╂"}, {0x8790, 0x81E0, "≒"},
    {0x8791, 0x81DF, "≡"}, {0x8792, 0x81E7, "∫"}, {0x8795, 0x81E3, "√"},
    {0x8796, 0x81DB, "⊥"}, {0x8797, 0x81DA, "∠"}, {0x879A, 0x81E6, "∵"},
    {0x879B, 0x81BF, "∩"}, {0x879C, 0x81BE, "∪"},
};

TEST(ConvertPair, EveryRowBecomesTheStandardCodeOfItsCharacter) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.character);
    // convert_pair rewrites its arguments in place, so these must be variables: 0x86AE goes in as
    // 0x86, 0xAE and comes back as 0x84, 0xA1.
    int first = row.from >> 8;
    int second = row.from & 0xFF;
    EXPECT_EQ(convert_pair(first, second), 1);
    EXPECT_EQ(first << 8 | second, row.to);
    EXPECT_EQ(decode(row.to), row.character);
  }
}

TEST(ConvertPair, TheSymbolsAreTheSameCharactersInTheVendorSet) {
  // CP932 carries the row-13 symbols, so it can vouch for both sides.
  for (const Row& row : rows) {
    if (row.from >> 8 != 0x87) continue;
    EXPECT_EQ(decode(row.from, "CP932"), row.character);
    EXPECT_EQ(decode(row.to, "CP932"), row.character);
  }
}

TEST(ConvertPair, OnlyThe41CodesConvertAmongAll65536Pairs) {
  std::set<int> from_codes;
  for (const Row& row : rows) from_codes.insert(row.from);
  for (int code = 0; code <= 0xFFFF; ++code) {
    int first = code >> 8;
    int second = code & 0xFF;
    const int result = convert_pair(first, second);
    const bool listed = from_codes.count(code) != 0;
    ASSERT_EQ(result, listed ? 1 : 0) << std::hex << code;
    if (!listed) {
      ASSERT_EQ(first << 8 | second, code) << std::hex << code;
    } else {
      // A result is never itself converted again.
      ASSERT_EQ(from_codes.count(first << 8 | second), 0u);
    }
    // The guard keeps the first index at 0 or 1; an entry of 0 means the code has no conversion.
    if (code >> 8 == 0x86 || code >> 8 == 0x87) {
      // The block path's direct index agrees with the lookup.
      ASSERT_EQ(converted_codes[(code >> 8) - 0x86][code & 0xFF],
                listed ? (first << 8 | second) : 0)
          << std::hex << code;
    }
  }
}

// Masking to a byte would turn each of these pairs into the listed code 0x86A2. The negative pair
// is what 0x86 and 0xA2 become when read through a signed char.
TEST(ConvertPair, ValuesOutsideAByteMatchNothing) {
  for (const auto& [a, b] :
       {std::pair{0x86 + 0x100, 0xA2}, std::pair{0x86, 0xA2 + 0x100},
        std::pair{0x86 - 0x100, 0xA2 - 0x100}}) {
    int first = a;
    int second = b;
    EXPECT_EQ(convert_pair(first, second), 0);
    EXPECT_EQ(first, a);
    EXPECT_EQ(second, b);
  }
}

TEST(CodeStrings, HoldWholeCodesAndNoZeroBytes) {
  EXPECT_EQ(code_string_length(box_from), 64);
  EXPECT_EQ(code_string_length(box_to), 64);
  EXPECT_EQ(code_string_length(sym_from), 18);
  EXPECT_EQ(code_string_length(sym_to), 18);
  // One more than the length above, for the terminating zero.
  EXPECT_EQ(sizeof box_from, 65u);
  EXPECT_EQ(sizeof sym_from, 19u);
}

struct ClassCase {
  int byte;
  int lead;
  int trail;
};

// Values sit on both sides of each range edge: 0xAF leads but 0xB0 does not. 0x181 and 0x140 would
// pass if cut to their low byte. A match is expected as 2, not 1.
TEST(ByteClasses, Boundaries) {
  const ClassCase cases[] = {
      {-1, 0, 0},   {0x00, 0, 0}, {0x3F, 0, 0},  {0x40, 0, 2},  {0x7E, 0, 2},
      {0x7F, 0, 0}, {0x80, 0, 2}, {0x81, 2, 2},  {0x9F, 2, 2},  {0xA0, 2, 2},
      {0xAF, 2, 2}, {0xB0, 0, 2}, {0xDF, 0, 2},  {0xE0, 2, 2},  {0xFC, 2, 2},
      {0xFD, 0, 0}, {0xFF, 0, 0}, {0x100, 0, 0}, {0x181, 0, 0}, {0x140, 0, 0},
  };
  for (const ClassCase& c : cases) {
    EXPECT_EQ(is_lead_byte(c.byte), c.lead) << std::hex << c.byte;
    EXPECT_EQ(is_trail_byte(c.byte), c.trail) << std::hex << c.byte;
  }
}

}  // namespace
}  // namespace veldo
