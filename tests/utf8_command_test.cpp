// veldo-utf8 on veldo's driver: what it writes and reports is the plain
// model's (tests/support/utf8_model.h), through every path of the driver:
// the block path, the writer thread, the byte loop of a console; its
// statuses and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "driver/program.h"
#include "tests/support/fake_system.h"
#include "tests/support/run_filter.h"
#include "tests/support/utf8_model.h"
#include "utf8/report.h"
#include "utf8/texts.h"
#include "utf8/to_utf8.h"

namespace veldo {
namespace {

using testing::fake;
using testing::fake_calls;
using testing::FakeInput;
using testing::file_of;
using testing::reset_fake;
using testing::run_bytes;
using testing::run_utf8;
using testing::Utf8Run;

// The report's first line for this many marks.
std::string heading(std::uint64_t marks) {
  std::string text = utf8::report_heading;
  text.replace(text.find("%s"), 2, std::to_string(marks));
  return text;
}

// The model's text, status and whole report for the same file: every
// line, count, line number and offset.
void expect_decoded(const Utf8Run& got, const FakeInput& file,
                    const std::string& what) {
  std::vector<std::size_t> device_reads;
  if (S_ISCHR(file.mode)) {
    device_reads = file.chunks;
    if (device_reads.empty()) {
      device_reads = {std::max<std::size_t>(file.data.size(), 1)};
    }
  }
  const testing::Utf8Model model = testing::utf8_model(file.data, device_reads);
  ASSERT_EQ(got.out, model.text) << what;
  ASSERT_EQ(got.status, model.marks != 0 ? utf8::status_marked : status_ok)
      << what;
  ASSERT_EQ(got.err, model.report) << what;
}

// Where veldo's pairing and CP932's part, line ends, the end mark, codes
// that convert, that CP932 decodes, and that it does not, 外字.
const std::string alphabet =
    "\x0A\x0D\x1A\x41\x40\x80\x81\x84\x85\x86\x87\x90\x9F\xA0\xA1\xA2\xAF"
    "\xBF\xE0\xFC\xFD\xF0\xAE";

TEST(Utf8OnTheDriver, IsTheModelOnEveryShortInputAndSplit) {
  std::string raw;
  for (std::size_t length = 0; length <= 3; ++length) {
    std::vector<std::size_t> digits(length, 0);
    for (;;) {
      raw.resize(length);
      for (std::size_t i = 0; i < length; ++i) raw[i] = alphabet[digits[i]];
      const std::size_t splits =
          length > 1 ? std::size_t{1} << (length - 1) : 1;
      for (std::size_t cuts = 0; cuts < splits; ++cuts) {
        const std::vector<std::size_t> chunks =
            testing::reads_cut_at(cuts, length);
        FakeInput file = file_of(raw, chunks);
        const std::string what =
            ::testing::PrintToString(raw) + " cuts " + std::to_string(cuts);
        expect_decoded(run_utf8(file, 64), file, what);
        expect_decoded(run_utf8(file, 1), file, what + " block 1");
        file.mode = S_IFCHR;
        expect_decoded(run_utf8(file, 64), file, what + " console");
      }
      std::size_t i = 0;
      while (i < length && ++digits[i] == alphabet.size()) digits[i++] = 0;
      if (i == length) break;
    }
  }
}

// Text thick with everything above, in reads of random sizes, with and
// without the writer thread, and with the two threads on one processor:
// the reading thread then writes, and decodes, many stretches alone.
TEST(Utf8OnTheDriver, IsTheModelOnLongRandomText) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 20; ++round) {
    const std::size_t size =
        std::uniform_int_distribution<std::size_t>(1, 300000)(rng);
    std::string raw(size, 'A');
    for (char& c : raw) {
      const int r = std::uniform_int_distribution<int>(0, 99)(rng);
      c = r < 70 ? alphabet[r % alphabet.size()]
                 : static_cast<char>(
                       std::uniform_int_distribution<int>(0, 255)(rng));
      if (round % 2 == 0 && c == 0x1A) c = 'Z';
    }
    std::vector<std::size_t> chunks;
    for (int i = 0; i < 30; ++i) {
      chunks.push_back(std::uniform_int_distribution<std::size_t>(1, 900)(rng));
    }
    const FakeInput file = file_of(raw, chunks);
    for (std::size_t block : {64, 4096, 1 << 17}) {
      const std::string what =
          "round " + std::to_string(round) + " block " + std::to_string(block);
      expect_decoded(run_utf8(file, block), file, what);
      expect_decoded(run_utf8(file, block, 0), file, what + " writer thread");
      expect_decoded(run_utf8(file, block, 0, 100), file,
                     what + " writer thread, one processor");
    }
  }
}

// A file that ends in a lone lead byte, short and long, through the block
// path in blocks of every size, with the writer thread, and on a console:
// the lead is one mark at its offset, on the last line.
TEST(Utf8OnTheDriver, ReportsALeadThatEndsTheFile) {
  std::string long_text;
  for (int i = 0; i < 40000; ++i) long_text += "\x82\xA0 \xB1\xB2\r\n";
  for (const std::string& before : {std::string(), long_text}) {
    const std::string raw = before + "ab\x86";
    const std::string report = heading(1) + "   86     1 個  最初は " +
                               std::to_string(before.size() / 7 + 1) +
                               " 行目、入力のオフセット " +
                               std::to_string(raw.size() - 1) + "\n";
    FakeInput file = file_of(raw);
    for (const std::size_t block : {1, 2, 64, 4096, 1 << 17}) {
      const std::string what =
          std::to_string(block) + " " + std::to_string(raw.size());
      for (const std::size_t writer_after :
           {std::string::npos, std::size_t{0}}) {
        const Utf8Run got = run_utf8(file, block, writer_after);
        expect_decoded(got, file, what);
        EXPECT_EQ(got.err, report) << what;
        EXPECT_EQ(got.out.substr(got.out.size() - 5), "ab〓") << what;
      }
    }
    if (before.empty()) {  // a console's reads are as asked, a block each
      file.mode = S_IFCHR;
      expect_decoded(run_utf8(file, 4096), file, "console");
    }
  }
}

struct Shortage {
  const char* what;
  std::size_t max_allocation;
  bool no_threads;
};

// With no thread, little memory or none, the same text and report.
TEST(Utf8Command, GoesOnWithLessWhenAThreadOrMemoryIsRefused) {
  std::mt19937 rng(3);
  std::string raw(1 << 20, 'A');
  for (char& c : raw) {
    c = alphabet[std::uniform_int_distribution<std::size_t>(
        0, alphabet.size() - 1)(rng)];
    if (c == 0x1A) c = '\n';
  }
  const Utf8Run full = run_utf8(file_of(raw), default_block, 0);
  ASSERT_EQ(full.status, utf8::status_marked);
  for (const Shortage& c : {Shortage{"no thread", std::string::npos, true},
                            Shortage{"small blocks", 5000, false},
                            Shortage{"no memory at all", 0, false}}) {
    reset_fake().files["in"] = file_of(raw);
    fake().max_allocation = c.max_allocation;
    fake().no_threads = c.no_threads;
    int status;
    {
      RawInput in("in", fake_calls());
      RawOutput out(1, fake_calls());
      status = utf8::convert_to_utf8(in, out, default_block, 0);
      out.flush();
    }
    EXPECT_EQ(status, utf8::status_marked) << c.what;
    EXPECT_TRUE(fake().out.bytes == full.out) << c.what;
    EXPECT_EQ(fake().allocated, 0u) << c.what;
    if (c.max_allocation == std::string::npos) {
      EXPECT_EQ(fake().err.bytes, full.err) << c.what;
    } else {  // the tally may have lumped codes together: the same count
      const std::size_t line = full.err.find('\n', 1) + 1;
      EXPECT_EQ(fake().err.bytes.substr(0, line), full.err.substr(0, line))
          << c.what;
    }
  }
}

int run_command(const char* name) {
  RawOutput out(1, fake_calls());
  return filter_file(name, out, utf8::utf8_command);
}

struct CommandCase {
  const char* what;
  std::string input;
  std::string out;
  std::string err;
  int status;
};

// Through the whole run: the text, the report and the status.
const CommandCase command_cases[] = {
    {"nothing marked", "\x86\xAE\r\n\x87\x40~\\", "┌\n①~\\", "", status_ok},
    {"row 11 and the rest of row 12", "\x85\x40\n\x86\x9F\x86\x9F", "〓\n〓〓",
     heading(3) + "   85 40  1 個  最初は 1 行目、入力のオフセット 0\n" +
         "   86 9F  2 個  最初は 2 行目、入力のオフセット 3\n",
     utf8::status_marked},
    {"a lead before CR LF, and one before the Ctrl-Z that ends the text",
     "\x81\r\nA\x87\x1A"
     "after",
     "〓\nA〓",
     heading(2) + "   81     1 個  最初は 1 行目、入力のオフセット 0\n" +
         "   87     1 個  最初は 2 行目、入力のオフセット 4\n",
     utf8::status_marked},
    {"half-width katakana before kanji and box pieces, as CP932 pairs them",
     "\xAF\x8D\x87\x90\x94\r\n"
     "\x86\xA4\xB7\xAC\xAF\xBC\xAD\x86\xA4\x8D\x87\x95\xB9\x86\xA4",
     "ｯ合数\n│ｷｬｯｼｭ│合併│", "", status_ok},
    {"外字 alone: reported, status 0", "a\xF0\x40\n\xF0\x41", "a\uE000\n\uE001",
     "\n 外字 2 個  最初は 1 行目、入力のオフセット 1\n", status_ok},
};

TEST(Utf8Command, WritesTheTextThenReportsWhatItMarked) {
  for (const CommandCase& c : command_cases) {
    reset_fake().files["in"].data = c.input;
    EXPECT_EQ(run_command("in"), c.status) << c.what;
    EXPECT_EQ(fake().out.bytes, c.out) << c.what;
    EXPECT_EQ(fake().err.bytes, c.err) << c.what;
  }
}

// Its messages are UTF-8 on standard error, with veldo's statuses.
TEST(Utf8Command, TellsItsErrorsInUtf8OnStandardError) {
  reset_fake();
  EXPECT_EQ(run_command("missing"), status_open_error);
  EXPECT_EQ(fake().out.bytes, "");
  EXPECT_EQ(fake().err.bytes,
            "\n エラー ファイル［missing］が存在しません．\n");

  reset_fake().files["in"].data = "AB\n";
  fake().out.mode = S_IFREG;
  fake().out.id = fake().files["in"].id;
  EXPECT_EQ(run_command("in"), status_write_error);
  EXPECT_EQ(fake().out.bytes, "");
  EXPECT_EQ(fake().err.bytes,
            "\n エラー 標準出力が入力ファイル［in］と同じです．\n");

  // A write error outranks the marks.
  reset_fake().files["in"].data = "\x85\x40";
  fake().out.fail_at = 0;
  EXPECT_EQ(run_command("in"), status_write_error);
}

}  // namespace
}  // namespace veldo
