// veldo-utf8's decoder: every code against iconv(3), the marked codes and
// their tally, the two forms of input against each other, the fast path
// against the definition, the tally without memory, and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_system.h"
#include "tests/support/messages.h"
#include "utf8/decode.h"
#include "utf8/report.h"
#include "utf8/texts.h"
#include "utf8/to_utf8.h"

#if defined(__GLIBC__)
#include <iconv.h>
#endif

namespace veldo::utf8 {
namespace {

using veldo::testing::fake;
using veldo::testing::fake_calls;
using veldo::testing::reset_fake;

constexpr std::string_view geta = "〓";

// What a decoder made of one text: the UTF-8 written and the report.
struct Result {
  std::string text;
  std::string report;
  std::uint64_t marks = 0;
  bool operator==(const Result&) const = default;
};

void PrintTo(const Result& r, std::ostream* os) {
  *os << ::testing::PrintToString(r.text) << ", report:\n" << r.report;
}

void append(void* context, const char* text, std::size_t size) {
  static_cast<std::string*>(context)->append(text, size);
}

using testing::format;

// The report of 外字 alone: its heading and its line.
std::string gaiji_report(const std::string& count, const std::string& line,
                         const std::string& offset) {
  return format(report_gaiji_heading, {"in"}) +
         format(report_gaiji, {count, line, offset});
}

std::string report_of(const Tally& tally) {
  std::string report;
  write_report("in", tally, EndMark{}, append, &report);
  return report;
}

Result result_of(Decoder& decoder, std::string text) {
  std::uint8_t tail[output_bound(0)];
  const std::uint8_t* const end = decoder.finish(tail);
  text.append(reinterpret_cast<const char*>(tail),
              static_cast<std::size_t>(end - tail));
  return {text, report_of(decoder.tally()), decoder.tally().marks()};
}

// The fast path with the given kernel, or (bytewise) the definition.
constexpr const CodeKernel* bytewise = nullptr;

// The raw form, in calls that end at each of cuts (and at the end); each
// call's output is checked against its bound. With a second decoder, the
// calls from the second on, every other one, are passed over by the first
// and decoded by the second, as the writer thread does with blocks.
Result decode_raw(std::string_view in,
                  const std::vector<std::size_t>& cuts = {},
                  const CodeKernel* kernel = &best_code_kernel(),
                  bool second = false) {
  const CodeKernel& k = kernel != nullptr ? *kernel : best_code_kernel();
  Decoder decoder(system_calls(), k);
  Decoder writers(system_calls(), k);
  std::string text;
  std::vector<std::uint8_t> out;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(in.size());
  for (std::size_t call = 0; call < ends.size(); ++call) {
    const std::size_t to = ends[call];
    const std::size_t n = to - from;
    out.assign(output_bound(n), 0);
    // A buffer of exactly n bytes, so that AddressSanitizer sees a read
    // past the call's bytes.
    const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[n]);
    std::memcpy(bytes.get(), in.data() + from, n);
    const std::uint8_t* const p = bytes.get();
    Decoder* by = &decoder;
    if (second && call % 2 == 1) {
      writers.stand_at(decoder.pass(p, n, from));
      by = &writers;
    }
    std::uint8_t* const end = kernel != nullptr
                                  ? by->raw(p, n, from, out.data())
                                  : by->raw_bytewise(p, n, from, out.data());
    const std::size_t written = static_cast<std::size_t>(end - out.data());
    EXPECT_LE(written, output_bound(n));
    text.append(reinterpret_cast<const char*>(out.data()), written);
    from = to;
  }
  decoder.add_marks(writers);
  return result_of(decoder, text);
}

// The delivered form of the same file: each CR LF delivered as one LF at
// the CR's offset.
Result decode_delivered(std::string_view in) {
  Decoder decoder(system_calls());
  std::string text;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const bool joined = in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n';
    std::uint8_t out[output_bound(1)];
    const std::uint8_t* end = decoder.delivered(
        joined ? '\n' : static_cast<unsigned char>(in[i]), i, out);
    text.append(reinterpret_cast<const char*>(out),
                static_cast<std::size_t>(end - out));
    if (joined) ++i;
  }
  return result_of(decoder, text);
}

// --- Every code against iconv(3) ---

#if defined(__GLIBC__)
struct Iconv {
  int error = 0;  // 0, EILSEQ or EINVAL
  std::string text;
};

Iconv iconv_decode(std::string in) {
  static const iconv_t cd = iconv_open("UTF-8", "CP932");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char out[16];
  char* inp = in.data();
  char* outp = out;
  std::size_t in_left = in.size();
  std::size_t out_left = sizeof out;
  Iconv r;
  if (iconv(cd, &inp, &in_left, &outp, &out_left) == static_cast<size_t>(-1)) {
    r.error = errno;
  }
  r.text.assign(out, static_cast<std::size_t>(outp - out));
  return r;
}

// What veldo-utf8 must make of a byte alone, after iconv: its character;
// one mark where iconv refuses it or finds it incomplete (a lead at the
// end of the text).
std::string expected_single(int b) {
  const Iconv r = iconv_decode(std::string(1, static_cast<char>(b)));
  if (r.error == 0) return r.text;
  EXPECT_TRUE(r.error == EILSEQ || r.error == EINVAL) << b;
  EXPECT_EQ(r.error == EINVAL, is_cp932_lead(b)) << b;
  return std::string(geta);
}

TEST(Utf8KnownCodes, EverySingleByteAsIconvDecodesIt) {
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    const std::string want = expected_single(b);
    EXPECT_EQ(decode_raw(in).text, want) << std::hex << b;
    EXPECT_EQ(decode_delivered(in).text, want) << std::hex << b;
    EXPECT_EQ(decode_raw(in).marks, want == geta ? 1u : 0u) << std::hex << b;
  }
}

// A lead and every byte after it: iconv's character where iconv takes the
// pair; one mark where it refuses a pair with a trail; where the second
// byte is no trail, a mark for the lead and the second byte by itself. A
// vendor code is iconv's character for the code veldo puts in its place.
TEST(Utf8KnownCodes, EveryLeadWithEverySecondByteAsIconvDecodesIt) {
  int decoded = 0;
  int vendor = 0;
  for (int lead = 0; lead < 256; ++lead) {
    if (!is_cp932_lead(lead)) continue;
    for (int second = 0; second < 256; ++second) {
      const std::string in{static_cast<char>(lead), static_cast<char>(second)};
      int first = lead;
      int trail = second;
      vendor += convert_pair(first, trail);
      const Iconv r = iconv_decode(
          std::string{static_cast<char>(first), static_cast<char>(trail)});
      std::string want;
      if (r.error == 0) {
        EXPECT_TRUE(is_cp932_trail(second)) << std::hex << lead << second;
        want = r.text;
        ++decoded;
      } else {
        EXPECT_EQ(r.error, EILSEQ) << std::hex << lead << ' ' << second;
        want = std::string(geta) +
               (is_cp932_trail(second) ? "" : expected_single(second));
      }
      const Result got = decode_raw(in);
      ASSERT_EQ(got.text, want) << std::hex << lead << ' ' << second;
      ASSERT_EQ(decode_delivered(in).text, want)
          << std::hex << lead << ' ' << second;
    }
  }
  EXPECT_GT(decoded, 7000);  // a row of iconv's table read as refused fails
  EXPECT_EQ(vendor, 41);
}
#else
TEST(Utf8KnownCodes, EveryCodeAsIconvDecodesIt) {
  GTEST_SKIP() << "no glibc iconv(3) here";
}
#endif

// --- Marked codes ---

struct Mark {
  Code code;
  std::uint64_t count, line, offset;
};

struct MarkedCase {
  const char* name;
  std::string_view in;  // a file's bytes; the text ends at its first 0x1A
  std::string_view out;
  std::vector<Mark> marks;
};

const MarkedCase marked_cases[] = {
    {"row 11",
     "a\x85\x40z\x85\xFC",
     "a〓z〓",
     {{0x8540, 1, 1, 1}, {0x85FC, 1, 1, 4}}},
    {"the rest of row 12, the 32 box pieces aside",
     "\x86\x9F\x86\x40\r\n\x86\x9F\x86\xFC",
     "〓〓\n〓〓",
     {{0x869F, 2, 1, 0}, {0x8640, 1, 1, 2}, {0x86FC, 1, 2, 8}}},
    {"84 BF after the last box piece of row 8",
     "\x84\xBE\x84\xBF",
     "╂〓",
     {{0x84BF, 1, 1, 2}}},
    {"0xA0 on its own, before a half-width katakana",
     "x\xA0\xA1y",
     "x〓｡y",
     {{0xA0, 1, 1, 1}}},
    {"0x80", "\x80\x80", "〓〓", {{0x80, 2, 1, 0}}},
    {"0xFD to 0xFF",
     "\xFD\n\xFE\xFF",
     "〓\n〓〓",
     {{0xFD, 1, 1, 0}, {0xFE, 1, 2, 2}, {0xFF, 1, 2, 3}}},
    {"a lead before CR LF", "\x86\r\nb", "〓\nb", {{0x86, 1, 1, 0}}},
    {"a lead before LF", "\x86\nb", "〓\nb", {{0x86, 1, 1, 0}}},
    {"a lead before a lone CR", "\x81\rb", "〓\rb", {{0x81, 1, 1, 0}}},
    {"a lead before a control byte", "\x81\tb", "〓\tb", {{0x81, 1, 1, 0}}},
    {"a lead before a digit, which stays",
     "a\x86"
     "1b",
     "a〓1b",
     {{0x86, 1, 1, 1}}},
    {"a lead before a byte that is no trail and no character",
     "\x9F\xFD",
     "〓〓",
     {{0x9F, 1, 1, 0}, {0xFD, 1, 1, 1}}},
    {"a lead at the end of the input", "ab\xFC", "ab〓", {{0xFC, 1, 1, 2}}},
    {"a lead before the 0x1A that ends the text",
     "ab\x87\x1A\x87\x40",
     "ab〓",
     {{0x87, 1, 1, 2}}},
    {"lines counted across runs of ASCII, bare LFs and CR LFs",
     "first line\nsecond\r\nthird \xEB\x40\n\n\xEB\x40",
     "first line\nsecond\nthird 〓\n\n〓",
     {{0xEB40, 2, 3, 25}}},
};

// The text a driver gives the decoder: the input up to its first 0x1A.
std::string_view cut_at_end_mark(std::string_view in) {
  return in.substr(0, in.find('\x1A'));
}

TEST(Utf8MarkedCodes, MarksTallyAndReport) {
  for (const MarkedCase& c : marked_cases) {
    SCOPED_TRACE(c.name);
    const std::string_view in = cut_at_end_mark(c.in);
    for (const Result& got :
         {decode_raw(in), decode_delivered(in), decode_raw(in, {}, bytewise)}) {
      EXPECT_EQ(got.text, c.out);
    }
    Decoder decoder(system_calls());
    std::vector<std::uint8_t> out(output_bound(in.size()));
    decoder.raw(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), 0,
                out.data());
    std::uint8_t tail[output_bound(0)];
    decoder.finish(tail);
    EXPECT_TRUE(decoder.marked());
    std::uint64_t marks = 0;
    std::string lines;
    for (const Mark& m : c.marks) {
      const CodeCount* count = decoder.tally().find(m.code);
      ASSERT_NE(count, nullptr) << std::hex << m.code;
      EXPECT_EQ(count->count, m.count) << std::hex << m.code;
      EXPECT_EQ(count->line, m.line) << std::hex << m.code;
      EXPECT_EQ(count->offset, m.offset) << std::hex << m.code;
      marks += m.count;
    }
    // Nothing else was marked, and the report tells each code once.
    EXPECT_EQ(decoder.tally().marks(), marks);
    const std::string report = report_of(decoder.tally());
    std::size_t code_lines = 0;
    for (std::size_t i = 0; (i = report.find("個  最初は", i)) != report.npos;
         ++i)
      ++code_lines;
    EXPECT_EQ(code_lines, c.marks.size()) << report;
  }
}

TEST(Utf8MarkedCodes, NothingMarkedNoReport) {
  const Result got = decode_raw("plain \x82\xA0 text\r\n\x87\x40");
  EXPECT_EQ(got.text, "plain あ text\n①");
  EXPECT_EQ(got.marks, 0u);
  EXPECT_EQ(got.report, "");
}

// The report's wording, its code order (single bytes first), its column
// of counts.
TEST(Utf8Report, WordingOrderAndColumns) {
  std::string in = "\x86\x9F\r\n\xA0";
  for (int i = 0; i < 12; ++i) in += "\x85\x40";
  const Result got = decode_raw(in);
  EXPECT_EQ(got.report,
            "\n 警告 ファイル［in］に変換できなかった部分があります。\n"
            "   行は出力の行番号、オフセットはファイル先頭からのバイト数"
            "（0 から）です。\n"
            "   CP932 で変換できないコード 14 個を 〓 に置き換えました。\n"
            "   A0      1 個  最初は 2 行目、オフセット 4\n"
            "   85 40  12 個  最初は 2 行目、オフセット 5\n"
            "   86 9F   1 個  最初は 1 行目、オフセット 0\n");
}

// --- CP932's pairing ---

// Every half-width katakana that veldo's pairing takes for a lead byte
// (0xA1 to 0xAF) is a character of its own before a symbol, a box piece,
// and kanji whose trail bytes are 0x86 and 0x87, which a lead before them
// would take for a vendor code: each comes out as it is, in every kernel,
// in the bytes after the last chunk, and split across calls.
TEST(Utf8Pairing, HalfWidthKatakanaAreSingleBytesBeforeAnyCode) {
  struct After {
    const char* bytes;
    std::string_view written;
  };
  const After afters[] = {{"\x87\x90", "≒"},  {"\x86\xA4", "│"},
                          {"\x8D\x86", "号"}, {"\x8D\x87", "合"},
                          {"\x95\x86", "膚"}, {"\x90\x87", "睡"}};
  for (int kana = 0xA1; kana <= 0xAF; ++kana) {
    for (const After& after : afters) {
      for (const std::size_t ascii : {0, 70}) {
        const std::string in = std::string(ascii, 'a') +
                               static_cast<char>(kana) + after.bytes + "\r\n";
        std::string want(ascii, 'a');
        char katakana[3];
        want.append(katakana, put_utf8(0xFF61 + (kana - 0xA1), katakana));
        want += after.written;
        want += '\n';
        SCOPED_TRACE(::testing::PrintToString(in));
        const Result bytewise_result = decode_raw(in, {}, bytewise);
        EXPECT_EQ(bytewise_result.text, want);
        EXPECT_EQ(bytewise_result.report, "");
        EXPECT_EQ(decode_delivered(in), bytewise_result);
        for (const CodeKernel& kernel : code_kernels()) {
          EXPECT_EQ(decode_raw(in, {}, &kernel), bytewise_result)
              << kernel.name;
          EXPECT_EQ(decode_raw(in, {ascii + 1}, &kernel), bytewise_result)
              << kernel.name;
        }
      }
    }
  }
}

// The 41 vendor codes are read as veldo converts them, and no code after
// them is paired otherwise.
TEST(Utf8Pairing, VendorCodesAreTheCharactersVeldoGivesThem) {
  EXPECT_EQ(decode_raw("\x86\xAE\x86\xA2\x86\xE4\x87\x90\x87\x9C").text,
            "┌─╂≒∪");
  // The table cell of a box-drawn table: borders, katakana, kanji.
  const Result cell = decode_raw(
      "\x86\xA4\xB7\xAC\xAF\xBC\xAD\x86\xA4\x8D\x87\x95\xB9\x86\xA4");
  EXPECT_EQ(cell.text, "│ｷｬｯｼｭ│合併│");
  EXPECT_EQ(cell.marks, 0u);
  EXPECT_EQ(decode_raw("\xAF\x8D\x87\x90\x94").text, "ｯ合数");
  // What CP932 has in row 13 and veldo leaves is CP932's.
  EXPECT_EQ(decode_raw("\x87\x40\x87\x93").text, "①∮");
}

// --- 外字 ---

TEST(Utf8Gaiji, DecodedCountedAndReportedApart) {
  const std::string in = "ab\xF0\x40\r\nx\xF9\xFC\xF5\x80";
  for (const Result& got : {decode_raw(in, {}, bytewise), decode_raw(in),
                            decode_delivered(in), decode_raw(in, {3})}) {
    EXPECT_EQ(got.text, "ab\uE000\nx\uE757\uE3EB");
    EXPECT_EQ(got.marks, 0u);
    EXPECT_EQ(got.report, gaiji_report("3", "1", "2"));
  }
  // After the marked codes; a lead of 外字 with no trail is a mark.
  EXPECT_EQ(decode_raw("\xF0\n\x85\x40\r\n\xF1\x40").report,
            format(report_heading, {"in"}) + format(report_marks, {"2"}) +
                "   F0     1 個  最初は 1 行目、オフセット 0\n"
                "   85 40  1 個  最初は 2 行目、オフセット 2\n" +
                format(report_gaiji, {"1", "3", "6"}));
  // In runs long enough for the fast path, the first is told.
  std::string long_text(200, 'a');
  long_text += "\n\xF0\x40";
  long_text += std::string(200, 'b') + "\xF0\x41";
  for (const CodeKernel& kernel : code_kernels()) {
    EXPECT_EQ(decode_raw(long_text, {}, &kernel).report,
              gaiji_report("2", "2", "201"))
        << kernel.name;
  }
}

// --- The two forms and the splits: one text ---

// Bytes where the rules meet: line ends, leads, trails, bytes that are
// neither, a refused pair's bytes.
constexpr unsigned char edge_bytes[] = {
    '\r', '\n', 'a',  0x00, 0x09, 0x40, 0x7E, 0x7F, 0x80,
    0x81, 0x85, 0x86, 0x87, 0x9F, 0xA0, 0xA1, 0xDF, 0xE0,
    0xEB, 0xFC, 0xFD, 0xFF, 0x5C, 0x9E, 0xF0, 0xAE};

std::string random_text(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<int> pick(0, sizeof edge_bytes - 1);
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s += static_cast<char>(edge_bytes[pick(rng)]);
  return s;
}

void expect_one_text(std::string_view in) {
  const Result whole = decode_raw(in, {}, bytewise);
  ASSERT_EQ(decode_delivered(in), whole);
  for (const CodeKernel& kernel : code_kernels()) {
    ASSERT_EQ(decode_raw(in, {}, &kernel), whole) << kernel.name;
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
      ASSERT_EQ(decode_raw(in, {cut}, &kernel), whole) << kernel.name << cut;
      ASSERT_EQ(decode_raw(in, {cut}, &kernel, true), whole)
          << kernel.name << cut << " passed to a second decoder";
    }
  }
}

TEST(Utf8Forms, EveryShortTextAnyHowSplitIsOneText) {
  // Every text of up to three edge bytes.
  const std::size_t k = sizeof edge_bytes;
  for (std::size_t n = 0; n <= 3; ++n) {
    std::size_t total = 1;
    for (std::size_t i = 0; i < n; ++i) total *= k;
    for (std::size_t index = 0; index < total; ++index) {
      std::string in;
      for (std::size_t i = 0, v = index; i < n; ++i, v /= k) {
        in += static_cast<char>(edge_bytes[v % k]);
      }
      SCOPED_TRACE(::testing::PrintToString(in));
      expect_one_text(in);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(Utf8Forms, RandomTextsAnyHowSplitAreOneText) {
  std::mt19937 rng(7);
  for (int round = 0; round < 1000; ++round) {
    // Long enough for the fast path's chunks of 64 bytes, now and then.
    const std::string in =
        random_text(rng, 1 + rng() % (round % 4 == 0 ? 300 : 40));
    SCOPED_TRACE(::testing::PrintToString(in));
    expect_one_text(in);
    if (HasFatalFailure()) return;
  }
}

// A decoder that passes over a call hands the next one what it holds at
// the call's end: that is told by the run of leads the call ends on, and
// by what came before the call when the run fills it. Runs of leads of
// either parity, shorter and longer than a chunk, after a byte that is no
// lead, after a lead still waiting and after a CR, each filling a passed
// call or ending one, and the bytes after them.
TEST(Utf8Forms, RunsOfLeadsPassedOver) {
  for (const std::string before : {"", "a", "\x81", "\x40\x81", "\r"}) {
    for (const std::size_t run : {1, 2, 3, 63, 64, 65, 127, 128, 129, 200}) {
      for (const std::string after : {"", "\x40", "\n", "\r\n", "a\x81"}) {
        std::string leads;
        for (std::size_t i = 0; i < run; ++i) leads += i % 3 ? '\x81' : '\xE0';
        const std::string in = before + leads + after + "\n\x82\xA0";
        SCOPED_TRACE(::testing::PrintToString(before) + ' ' +
                     std::to_string(run) + ' ' +
                     ::testing::PrintToString(after));
        const Result expected = decode_raw(in, {}, bytewise);
        const std::size_t b = before.size();
        for (const std::vector<std::size_t>& cuts :
             {std::vector<std::size_t>{b, b + run},
              {b, b + run + after.size()},
              {b / 2, b + run / 2},
              {b + run / 2, b + run}}) {
          for (const CodeKernel& kernel : code_kernels()) {
            ASSERT_EQ(decode_raw(in, cuts, &kernel, true), expected)
                << kernel.name << ' ' << cuts[0] << ' ' << cuts[1];
          }
        }
      }
    }
  }
}

// Blocks passed over in a row, as the writer thread takes them when it
// keeps up, with blocks decoded by the first decoder between them: each
// text in many calls of random sizes, each call passed or not at random,
// gives the definition's text and report (its lines and offsets).
TEST(Utf8Forms, RandomCallsPassedInRunsAreOneText) {
  std::mt19937 rng(31);
  for (int round = 0; round < 2000; ++round) {
    std::string in = random_text(rng, 1 + rng() % 700);
    // Every other text mostly leads: long runs of them across calls.
    constexpr char leads[] = {'\x81', '\x87', '\xE0', '\xF0', '\xFC'};
    for (char& c : in) {
      if (round % 2 == 1 && rng() % 8 != 0) c = leads[rng() % sizeof leads];
    }
    const Result expected = decode_raw(in, {}, bytewise);
    for (const CodeKernel& kernel : code_kernels()) {
      Decoder decoder(system_calls(), kernel);
      Decoder writers(system_calls(), kernel);
      std::string text;
      std::string calls;
      for (std::size_t from = 0; from < in.size();) {
        const std::size_t n =
            std::min<std::size_t>(in.size() - from, rng() % 150);
        const bool passed = rng() % 3 != 0;
        calls += std::to_string(n) + (passed ? "p " : " ");
        const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[n]);
        std::memcpy(bytes.get(), in.data() + from, n);
        std::vector<std::uint8_t> out(output_bound(n));
        Decoder* by = &decoder;
        if (passed) {
          writers.stand_at(decoder.pass(bytes.get(), n, from));
          by = &writers;
        }
        const std::uint8_t* const end =
            by->raw(bytes.get(), n, from, out.data());
        text.append(reinterpret_cast<const char*>(out.data()),
                    static_cast<std::size_t>(end - out.data()));
        from += n;
      }
      decoder.add_marks(writers);
      ASSERT_EQ(result_of(decoder, text), expected)
          << kernel.name << ' ' << ::testing::PrintToString(in) << '\n'
          << calls;
    }
  }
}

// The pairing a passed call hands on holds for every lead followed by
// every lead: such a pair is one code, whatever the table makes of it.
TEST(Utf8Forms, EveryPairOfLeadsPassedOver) {
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int second = 0x80; second <= 0xFF; ++second) {
      if (!is_cp932_lead(lead) || !is_cp932_lead(second)) continue;
      const std::string in{static_cast<char>(lead), static_cast<char>(second),
                           '\x40'};
      ASSERT_EQ(decode_raw(in, {0, 2}, bytewise, true),
                decode_raw(in, {}, bytewise))
          << std::hex << lead << ' ' << second;
    }
  }
}

// --- The fast path against the definition ---

// Text of the kinds the fast path treats apart: runs of ASCII of every
// length with line ends in them, pairs, half-width katakana, marks.
std::string mixed_text(std::mt19937& rng, std::size_t n) {
  static const char* const pieces[] = {
      "\xE6\x97\xA5", "\x82\xA0", "\x88\x9F", "\x83\x8B",    "\x81\x5C",
      "\xB1",         "\xDF",     "\r\n",     "\n",          "\r",
      "\x85\x40",     "\x86\x9F", "\xA0",     "\x80",        "\xFD",
      "\x86",         "\x87\x40", "\x84\xBF", "\x81\x7F",    "\x7F",
      "\xF0\x40",     "\xF9\xFC", "\x86\xAE", "\xAF\x87\x90"};
  std::string s;
  while (s.size() < n) {
    if (rng() % 3 == 0) {
      // Now and then long enough to hold a whole chunk of ASCII.
      const std::size_t run = rng() % (rng() % 4 == 0 ? 150 : 40);
      for (std::size_t i = 0; i < run; ++i)
        s += static_cast<char>(' ' + rng() % 95);
    } else {
      s += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    }
  }
  return s;
}

TEST(Utf8FastPath, WritesWhatTheDefinitionWrites) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    const std::string in = mixed_text(rng, 20000);
    std::vector<std::size_t> cuts;
    for (std::size_t at = rng() % 3000; at < in.size();
         at += 1 + rng() % 3000) {
      cuts.push_back(at);
    }
    const Result expected = decode_raw(in, cuts, bytewise);
    for (const CodeKernel& kernel : code_kernels()) {
      ASSERT_EQ(decode_raw(in, cuts, &kernel), expected) << kernel.name;
      ASSERT_EQ(decode_raw(in, {}, &kernel), expected) << kernel.name;
      ASSERT_EQ(decode_raw(in, cuts, &kernel, true), expected)
          << kernel.name << " every other call passed";
    }
  }
}

// A CR or LF at each place of a run of ASCII up to two chunks long (a
// chunk of ASCII with no CR is copied whole), and a mark after the run, so
// that a miscount of the line ends shows in the report.
TEST(Utf8FastPath, LineEndsAtEveryPlaceOfARunOfAscii) {
  for (std::size_t run = 60; run < 140; ++run) {
    for (std::size_t at = 0; at < run; ++at) {
      for (const char end : {'\r', '\n'}) {
        std::string in(run, 'x');
        in[at] = end;
        in += "\x85\x40";
        const Result expected = decode_raw(in, {}, bytewise);
        ASSERT_EQ(decode_raw(in), expected) << run << ' ' << at;
        ASSERT_EQ(decode_delivered(in), expected) << run << ' ' << at;
      }
    }
  }
}

// Codes the fast path hands to the definition, marks, pairs and line ends.
const char* const edge_codes[] = {
    "\x86\x9F", "\x86\r\n", "\x81\n",   "\x86\r\r\n", "\r\n",
    "\r\r",     "\x85",     "\xA0\xA1", "\x81\xFD",   "\x9F\x40\x81",
    "\x00",     "\x81\x00", "\xF0\x40", "\xF9\r\n",   "\xAF\x86\xA4"};

// Filler up to at, the code, filler for after bytes more, a mark, whose
// line tells of every LF before it, and filler up to size bytes.
std::string edge_text(const char* filler, std::size_t at, const char* code,
                      std::size_t after, std::size_t size = 0) {
  std::string in;
  while (in.size() < at) in += filler;
  in += code;
  const std::size_t mark_at = in.size() + after;
  while (in.size() < mark_at) in += filler;
  in += "\x85\x40";
  while (in.size() < size) in += filler;
  return in;
}

// The edge codes, and the line ends, at every place of a chunk of 64 bytes
// and across into the next, after ASCII, pairs or both (a chunk of about
// 38 or 43 codes, on either side of 40); then a mark, in a chunk or in the
// bytes after the last chunk.
TEST(Utf8FastPath, EdgeCodesAtEveryPlaceOfAChunk) {
  for (const char* filler :
       {"a", "\x82\xA0", "\r\n", "a\x82\xA0\x82\xA0", "a\x82\xA0"}) {
    for (std::size_t at = 56; at < 72; ++at) {
      for (const char* code : edge_codes) {
        for (std::size_t after = 0; after < 72; ++after) {
          const std::string in = edge_text(filler, at, code, after);
          const Result expected = decode_raw(in, {}, bytewise);
          for (const CodeKernel& kernel : code_kernels()) {
            ASSERT_EQ(decode_raw(in, {}, &kernel), expected)
                << kernel.name << ' ' << filler << ' ' << at << ' ' << code
                << ' ' << after;
            ASSERT_EQ(decode_raw(in, {at + 1}, &kernel), expected)
                << kernel.name << ' ' << at << ' ' << code;
            ASSERT_EQ(decode_raw(in, {at, at + 1, at + 2}, &kernel, true),
                      expected)
                << kernel.name << ' ' << at << ' ' << code << " passed";
          }
        }
      }
    }
  }
}

// The edge codes across the middle of a chunk, where a kernel that takes
// 32 bytes at a time joins its two halves (a lead at byte 31 takes byte 32
// as its partner), with a mark in the same half, in the other, or in the
// next chunk.
TEST(Utf8FastPath, EdgeCodesAcrossTheHalvesOfAChunk) {
  for (const char* filler : {"a", "\x82\xA0", "\r\n"}) {
    for (std::size_t at = 24; at < 40; ++at) {
      for (const char* code : edge_codes) {
        for (const std::size_t after : {0, 1, 2, 5, 17, 40}) {
          const std::string in = edge_text(filler, at, code, after, 140);
          const Result expected = decode_raw(in, {}, bytewise);
          for (const CodeKernel& kernel : code_kernels()) {
            ASSERT_EQ(decode_raw(in, {}, &kernel), expected)
                << kernel.name << ' ' << filler << ' ' << at << ' ' << code
                << ' ' << after;
          }
        }
      }
    }
  }
}

// Text dense in the codes a kernel might work out without the table, and
// in the cells around them: every single byte but the leads (ASCII with
// CR, 0xA0, half-width katakana, 0xE0 on), and every byte after leads 0x82
// and 0x83, whose rows hold hiragana and full-width digits and Latin, and
// katakana and Greek, with CP932's empty cells, 0x7F and the skipped Greek
// letters between them. In order, at each of 64 places of a chunk, and
// drawn at random.
TEST(Utf8FastPath, KanaLatinGreekAndAsciiCellByCell) {
  std::vector<std::string> cells;
  for (int c = 0; c < 256; ++c) {
    if (!is_cp932_lead(c))
      cells.push_back(std::string(1, static_cast<char>(c)));
  }
  for (const int lead : {0x82, 0x83}) {
    for (int next = 0x3F; next <= 0xFD; ++next) {
      cells.push_back({static_cast<char>(lead), static_cast<char>(next)});
    }
  }
  const auto check = [](const std::string& in, const std::string& what) {
    const Result expected = decode_raw(in, {}, bytewise);
    for (const CodeKernel& kernel : code_kernels()) {
      ASSERT_EQ(decode_raw(in, {}, &kernel), expected)
          << kernel.name << ' ' << what;
      ASSERT_EQ(decode_raw(in, {in.size() / 3, in.size() / 2}, &kernel, true),
                expected)
          << kernel.name << ' ' << what << " passed";
    }
  };
  for (std::size_t at = 0; at < 64; ++at) {
    std::string in(at, 'a');
    for (const std::string& cell : cells) in += cell;
    // A code with no trail hands the rest of its chunk to the definition:
    // the cells once more, without those, in a run of whole chunks.
    for (const std::string& cell : cells) {
      if (cell.size() == 1 ||
          is_cp932_trail(static_cast<std::uint8_t>(cell[1])))
        in += cell;
    }
    check(in, "in order after " + std::to_string(at));
  }
  std::mt19937 rng(30);
  for (int round = 0; round < 20; ++round) {
    std::string in;
    while (in.size() < 20000) {
      const std::string& cell = cells[rng() % cells.size()];
      if (cell.size() == 2 &&
          !is_cp932_trail(static_cast<std::uint8_t>(cell[1])) &&
          rng() % 16 != 0) {
        continue;  // few codes the fast path hands on
      }
      in += cell;
    }
    check(in, "drawn " + std::to_string(round));
  }
}

// --- The fast path at its limits ---

// A chunk of every count of codes a chunk holds (32 to 64), pairs and
// single bytes spread over it, with a code of each kind in place of each
// of its codes: a kernel that takes the codes sixteen at a time looks up
// fewer for some counts, and a mark, a 外字 or a stop may sit in any lane
// of any group. The chunk twice, alone and after a pair, then a mark.
TEST(Utf8FastPath, EveryCountOfCodesWithEachKindAtEachPlace) {
  const char* const specials[] = {
      "\x85\x40", "\xF0\x40", "\x80",     "\xB1", "\x81\r", "\r",       "\n",
      "\x81\n",   "\xF0",     "\x86\xA4", "\x87", "a",      "\x82\xA0", "\r\n"};
  int tried = 0;
  for (const char* single : {"a", "\xB1"}) {
    for (const char* pair : {"\x82\xA0", "\x85\x41"}) {
      for (int k = 32; k <= 64; ++k) {
        for (int j = 0; j < k; ++j) {
          for (const char* special : specials) {
            const int len = static_cast<int>(std::strlen(special));
            const int pairs = 64 - len - (k - 1);
            if (pairs < 0 || pairs > k - 1) continue;
            std::string in;
            int placed = 0;
            for (int c = 0, other = 0; c < k; ++c) {
              if (c == j) {
                in += special;
                continue;
              }
              ++other;
              // Spread the pairs evenly over the other codes.
              if (placed * (k - 1) < pairs * other) {
                in += pair;
                ++placed;
              } else {
                in += single;
              }
            }
            ASSERT_EQ(in.size(), 64u) << k << ' ' << j;
            ++tried;
            for (int twice = 0; twice < 2; ++twice) {
              std::string text = twice ? "\x82\xA0" + in + in : in + in;
              text += std::string(70, 'z') + "\x85\x40\n\xEB\x40";
              const Result expected = decode_raw(text, {}, bytewise);
              for (const CodeKernel& kernel : code_kernels()) {
                ASSERT_EQ(decode_raw(text, {}, &kernel), expected)
                    << kernel.name << ' ' << k << ' ' << j << ' '
                    << ::testing::PrintToString(std::string(special)) << single
                    << pair;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(tried, 10000);
}

// Text of marks and little else, single bytes and pairs of many codes,
// with line ends: a call holds more marks than one run of the chunks lists
// (mark_places), and each code's first line and offset tell of any lost.
TEST(Utf8FastPath, MoreMarksInACallThanOneRunLists) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::string in;
    const std::size_t n = 100 + rng() % 3000;
    while (in.size() < n) {
      switch (rng() % 6) {
        case 0:
          in += static_cast<char>(0x80 + (rng() % 2) * 0x20);
          break;
        case 1:
          in += static_cast<char>(0xFD + rng() % 3);
          break;
        case 2:
          in += '\x85';
          in += static_cast<char>(0x40 + rng() % 0x3F);
          break;
        case 3:
          in += '\xEB';
          in += static_cast<char>(0x80 + rng() % 0x7C);
          break;
        case 4:
          in += rng() % 4 == 0 ? "\r\n" : "\n";
          break;
        default:
          in += "\x82\xA0";
      }
    }
    const Result expected = decode_raw(in, {}, bytewise);
    for (const CodeKernel& kernel : code_kernels()) {
      ASSERT_EQ(decode_raw(in, {}, &kernel), expected) << kernel.name << round;
      ASSERT_EQ(decode_raw(in, {in.size() / 2}, &kernel, true), expected)
          << kernel.name << round;
    }
  }
}

// Blocks decoded as veldo-utf8 decodes them, to the start of their slot
// with the text where the slot layout puts it, in a room of exactly the
// layout's size: half-width katakana (three bytes each) and every mix,
// blocks of every size, so that what is written never overtakes what is
// still to be read.
TEST(Utf8FastPath, BlocksDecodedInTheirSlots) {
  std::mt19937 rng(9);
  const char* const pieces[] = {
      "\xB1", "\xDF", "\x80", "\xFF", "\x82\xA0", "\x85\x40",    "\r\n",
      "\n",   "a",    "\r",   "\x81", "\xF0\x40", "\xE6\x97\xA5"};
  for (int round = 0; round < 400; ++round) {
    const std::size_t b = 1 + rng() % (round % 10 == 0 ? 20000 : 700);
    const int kinds = 1 + static_cast<int>(rng() % 13);
    std::string in;
    const std::size_t total = b * (1 + rng() % 4);
    while (in.size() < total) {
      in += round % 3 == 0 ? (rng() % 2 ? "\xB1" : "\xDF")
                           : pieces[rng() % kinds];
    }
    const Result expected = decode_raw(in, {}, bytewise);
    constexpr SlotLayout layout = utf8_layout;
    for (const CodeKernel& kernel : code_kernels()) {
      Decoder decoder(system_calls(), kernel);
      std::string text;
      const std::size_t room = layout.room(b);
      const std::unique_ptr<std::uint8_t[]> slot(new std::uint8_t[room]);
      for (std::size_t from = 0; from < in.size();) {
        const std::size_t n = std::min(b, in.size() - from);
        std::uint8_t* const at = slot.get() + layout.text_at(b) + 1;
        ASSERT_LE(at + n, slot.get() + room);
        std::memcpy(at, in.data() + from, n);
        const std::uint8_t* const end = decoder.raw(at, n, from, slot.get());
        ASSERT_LE(end, slot.get() + room);
        text.append(reinterpret_cast<const char*>(slot.get()),
                    static_cast<std::size_t>(end - slot.get()));
        from += n;
      }
      ASSERT_EQ(result_of(decoder, text), expected)
          << kernel.name << ' ' << round << ' ' << b;
    }
  }
}

// Calls of every length about the fast path's threshold and two chunks
// on, with a lead, a CR, a 外字 lead or a katakana at each of their last
// bytes: a chunk's lookups read the byte after it, never past the call.
TEST(Utf8FastPath, CallsOfEveryLengthAboutTheThreshold) {
  for (std::size_t n = 60; n < 200; ++n) {
    for (std::size_t back = 1; back <= 4; ++back) {
      for (const char* code : {"\x81", "\r", "\xF0", "\x81\x81", "\xB1"}) {
        for (const char* fill : {"a", "\x82\xA0", "\x81"}) {
          std::string in;
          while (in.size() < n) in += fill;
          in.resize(n);
          const std::string c = code;
          in.replace(n - back, std::min(c.size(), back), c, 0,
                     std::min(c.size(), back));
          const std::string whole = in + "\n\x40\x85\x40";
          const Result expected = decode_raw(whole, {n}, bytewise);
          for (const CodeKernel& kernel : code_kernels()) {
            ASSERT_EQ(decode_raw(whole, {n}, &kernel), expected)
                << kernel.name << n << ' ' << back;
            ASSERT_EQ(decode_raw(whole, {n}, &kernel, true), expected)
                << kernel.name << n << ' ' << back;
          }
        }
      }
    }
  }
}

// --- The tally without memory ---

// 20 distinct codes, each marked twice.
std::string twenty_codes() {
  std::string s;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 10; ++i) {
      s += "\x85";
      s += static_cast<char>(0x40 + i);
      s += "\xEB";
      s += static_cast<char>(0x40 + i);
    }
    s += '\n';
  }
  return s;
}

Result decode_with(const SystemCalls& calls, std::string_view in) {
  Decoder decoder(calls);
  std::vector<std::uint8_t> out(output_bound(in.size()));
  const std::uint8_t* end =
      decoder.raw(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                  0, out.data());
  return result_of(decoder,
                   std::string(reinterpret_cast<const char*>(out.data()),
                               static_cast<std::size_t>(end - out.data())));
}

TEST(Utf8Tally, TakesMemoryAtTheFirstMarkAndGivesItBack) {
  reset_fake();
  {
    Decoder decoder(fake_calls());
    std::uint8_t out[64];
    const std::string clean = "abc \x82\xA0\n";
    decoder.raw(reinterpret_cast<const std::uint8_t*>(clean.data()),
                clean.size(), 0, out);
    EXPECT_EQ(fake().allocated, 0u);
    decoder.delivered(0x85, clean.size(), out);
    decoder.delivered(0x40, clean.size() + 1, out);
    EXPECT_GT(fake().allocated, 0u);
  }
  EXPECT_EQ(fake().allocated, 0u);
}

TEST(Utf8Tally, RefusedMemoryKeepsEveryMark) {
  const std::string in = twenty_codes();
  const Result full = decode_with(system_calls(), in);
  for (const std::size_t rows_given : {0, 1}) {
    SCOPED_TRACE(rows_given);
    reset_fake().allocations_left = rows_given;
    const Result got = decode_with(fake_calls(), in);
    EXPECT_EQ(got.text, full.text);
    EXPECT_EQ(got.marks, 40u);
    const std::string untold =
        rows_given == 0
            // The first 16 codes in the tally's own places; the other 4,
            // marked twice, told as one.
            ? "   ほか   8 個  最初は 1 行目、オフセット 32\n"
              "   （ほか：メモリーが足りず、コードごとには数えられなかった分"
              "です。）\n"
            // Row 0x85 in memory; row 0xEB's 10 codes in its own places.
            : "";
    EXPECT_NE(got.report.find(untold), std::string::npos) << got.report;
    EXPECT_EQ(got.report.find("ほか") == std::string::npos, untold.empty());
    EXPECT_NE(got.report.find(" 40 個を 〓 に置き換えました。\n"),
              std::string::npos);
    EXPECT_NE(got.report.find("   85 40  2 個  最初は 1 行目、オフセット 0\n"),
              std::string::npos)
        << got.report;
  }
  EXPECT_EQ(full.report.find("ほか"), std::string::npos);
}

// Two decoders, each of half the text: one report, as if one decoder had
// read it all, with memory for the codes and with none.
TEST(Utf8Tally, TwoDecodersReportAsOne) {
  // The second half brings a code of its own, first seen on line 3, and
  // 外字 that both halves hold.
  const std::string in =
      "\xF0\x40" + twenty_codes() + "\x85\x60\n\xF0\x41\xF0\x42";
  const std::size_t half = in.size() / 2;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
  for (const std::size_t rows_given : {std::string::npos, std::size_t{0}}) {
    SCOPED_TRACE(rows_given);
    reset_fake().allocations_left = rows_given;
    const Result one = decode_with(fake_calls(), in);
    reset_fake().allocations_left = rows_given;
    Decoder decoder(fake_calls());
    Decoder writers(fake_calls());
    std::vector<std::uint8_t> out(output_bound(in.size()));
    decoder.raw(bytes, half, 0, out.data());
    writers.stand_at(decoder.pass(bytes + half, in.size() - half, half));
    writers.raw(bytes + half, in.size() - half, half, out.data());
    decoder.add_marks(writers);
    EXPECT_EQ(result_of(decoder, "").report, one.report);
    EXPECT_EQ(decoder.tally().marks(), 41u);
    EXPECT_NE(one.report.find(format(report_gaiji, {"3", "1", "0"})),
              std::string::npos)
        << one.report;
  }
}

// --- Texts ---

// veldo's words, with the full stop of veldo-utf8's own texts.
TEST(Utf8Texts, VeldosMessagesDecoded) {
  EXPECT_STREQ(open_error.c_str(),
               "\n エラー ファイル［%s］が存在しません。\n");
  EXPECT_STREQ(read_error.c_str(),
               "\n エラー ファイル［%s］を読み込めません（%s）。\n");
  EXPECT_STREQ(usage_notice.c_str(),
               "\n このプログラムはMITライセンスのもとで自由に使用、改変、"
               "複製、配布できます。\n");
}

// How many lines text has, each expected to be at most `most` columns
// wide, a character of three UTF-8 bytes taking two.
int lines_within(const std::string& text, int most) {
  int lines = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    int columns = 0;
    for (std::size_t i = start; i < end; ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0xE0) columns += 2;
      if (b < 0x80 || (b >= 0xC0 && b < 0xE0)) columns += 1;
    }
    EXPECT_LE(columns, most) << text.substr(start, end - start);
    ++lines;
    start = end + 1;
  }
  return lines;
}

// One screen: at most 24 lines of at most 79 columns.
TEST(Utf8Texts, UsageScreenFitsOneScreen) {
  std::string screen;
  for (const char* text : usage_texts) screen += text;
  EXPECT_LE(lines_within(screen, 79), 24);
  EXPECT_EQ(screen.find('%'), std::string::npos);  // shown by put_format
}

// Every line of the report, and every message, in 80 columns, for a
// name of 14 columns and numbers of 13 digits, as a file under 10 TB has.
TEST(Utf8Texts, ReportAndMessagesFitIn80Columns) {
  const std::string name = "OLD/REPORT.DOC";
  const std::string n = "1234567890123";
  std::string all =
      format(report_heading, {name}) + format(report_marks, {n}) +
      format(report_code, {"85 40", n, n, n}) +
      format(report_untold, {n, n, n}) + format(report_end_mark, {n, n}) +
      format(report_gaiji_heading, {name}) + format(report_gaiji, {n, n, n});
  for (const char* looks : looks_names) {
    all += format(not_shift_jis_error, {name, looks});
  }
  for (const char* text : {directory_error, permission_error,
                           open_error.c_str(), same_file_error.c_str()}) {
    all += format(text, {name});
  }
  for (const char* text : {other_open_error, read_error.c_str(),
                           close_error.c_str(), write_error.c_str()}) {
    all += format(text, {name, "Input/output error"});
  }
  EXPECT_GT(lines_within(all, 80), 20);
}

}  // namespace
}  // namespace veldo::utf8
