// veldo-utf8 on veldo's driver: what it writes and reports is the plain
// model's (tests/support/utf8_model.h), through every path of the driver:
// the block path, the writer thread, the byte loop of a console; its
// statuses and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "driver/program.h"
#include "tests/support/fake_system.h"
#include "tests/support/messages.h"
#include "tests/support/run_filter.h"
#include "tests/support/utf8_model.h"
#include "utf8/command_line.h"
#include "utf8/detect.h"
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

using testing::format;

// The report's first lines, for the file "in" and this many marks (none:
// no line for them).
std::string heading(std::uint64_t marks) {
  std::string text = format(utf8::report_heading, {"in"});
  if (marks != 0) text += format(utf8::report_marks, {std::to_string(marks)});
  return text;
}

// What the head that veldo-utf8 looks at shows the file to be: the first
// head_size bytes, or of a pipe or a console its first read.
utf8::Looks looks_of(const FakeInput& file) {
  std::size_t head = std::min(file.data.size(), utf8::head_size);
  bool whole = utf8::head_is_whole(head, file.data.size() < utf8::head_size,
                                   file.data.size());
  if (!S_ISREG(file.mode)) {
    if (!file.chunks.empty()) head = std::min(head, file.chunks[0]);
    whole = utf8::head_is_whole(head, file.data.empty(), std::nullopt);
  }
  return utf8::looks_like(
      {reinterpret_cast<const std::uint8_t*>(file.data.data()), head}, whole);
}

// The model's text, status and whole report for the same file: every
// line, count, line number and offset; or the file refused as what it
// looks like, with nothing written.
void expect_decoded(const Utf8Run& got, const FakeInput& file,
                    const std::string& what) {
  const utf8::Looks looks = looks_of(file);
  if (looks != utf8::Looks::shift_jis) {
    ASSERT_EQ(got.out, "") << what;
    ASSERT_EQ(got.status, utf8::status_not_shift_jis) << what;
    ASSERT_EQ(got.err,
              format(utf8::not_shift_jis_error,
                     {"in", utf8::looks_names[static_cast<int>(looks)]}))
        << what;
    return;
  }
  std::vector<std::size_t> device_reads;
  if (S_ISCHR(file.mode)) {
    device_reads = file.chunks;
    if (device_reads.empty()) {
      device_reads = {std::max<std::size_t>(file.data.size(), 1)};
    }
  }
  const testing::Utf8Model model =
      testing::utf8_model(file.data, device_reads, S_ISREG(file.mode));
  ASSERT_EQ(got.out, model.text) << what;
  ASSERT_EQ(got.status, model.marks != 0 || model.text_after
                            ? utf8::status_marked
                            : status_ok)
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
      // A NUL would have the file refused as binary data, and an escape
      // might as ISO-2022-JP: the refusals have tests of their own.
      if (c == 0 || c == 0x1B) c = 'N';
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

// Text mostly of leads, with CRs and LFs among them, in blocks of odd and
// even sizes, with the writer thread: runs of leads and CR LFs across the
// blocks it is left and the blocks the reading thread decodes between.
TEST(Utf8OnTheDriver, IsTheModelOnRunsOfLeadsAcrossBlocks) {
  std::mt19937 rng(31);
  const std::string bytes = "\x81\x81\x81\x87\xE0\xF0\xFC\x40\r\n\xB1";
  for (int round = 0; round < 12; ++round) {
    std::string raw(std::uniform_int_distribution<std::size_t>(1, 40000)(rng),
                    'A');
    for (char& c : raw) c = bytes[rng() % bytes.size()];
    const FakeInput file = file_of(raw);
    for (std::size_t block : {63, 64, 65, 1000}) {
      const std::string what =
          "round " + std::to_string(round) + " block " + std::to_string(block);
      expect_decoded(run_utf8(file, block, 0), file, what + " writer thread");
    }
  }
}

// Blocks whose text outgrows the room before them: a mark early in a run
// of the fast path, then codes of three bytes each (half-width katakana,
// or more marks), so that by the end of the call the text written lies
// over the mark's bytes. The report names the codes that were read, not
// the bytes written over them.
TEST(Utf8OnTheDriver, ReportsTheCodesOfABlockItsTextOverlies) {
  const struct {
    std::string raw;
    std::size_t block;
  } cases[] = {
      {"\x85\x40" + std::string(4096, '\xB1'), 4096},
      {"\xB1\x85\x40" + std::string(1 << 17, '\xB1'), 1 << 17},
      {std::string(33, '\xFF') + "\x8F" + std::string(195, '\xFF'), 256},
  };
  for (const auto& c : cases) {
    const FakeInput file = file_of(c.raw);
    for (const std::size_t writer_after : {std::string::npos, std::size_t{0}}) {
      expect_decoded(run_utf8(file, c.block, writer_after), file,
                     std::to_string(c.block));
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
                               " 行目、オフセット " +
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
      status = utf8::convert_to_utf8(in, out, default_block, 0, "in");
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

// The whole run, as the program makes it, of the file name; "-" is
// standard input.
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

// The report's lines for a code, and for the text after a Ctrl-Z.
std::string code_line(const char* code, const char* count, const char* line,
                      const char* offset) {
  return format(utf8::report_code, {code, count, line, offset});
}
std::string end_line(const char* mark, const char* after) {
  return format(utf8::report_end_mark, {mark, after});
}

// Through the whole run: the text, the report and the status.
const CommandCase command_cases[] = {
    {"nothing marked", "\x86\xAE\r\n\x87\x40~\\", "┌\n①~\\", "", status_ok},
    {"row 11 and the rest of row 12", "\x85\x40\n\x86\x9F\x86\x9F", "〓\n〓〓",
     heading(3) + code_line("85 40", "1", "1", "0") +
         code_line("86 9F", "2", "2", "3"),
     utf8::status_marked},
    {"a lead before CR LF, and one before the Ctrl-Z that ends the text",
     "\x81\r\nA\x87\x1A"
     "after",
     "〓\nA〓",
     heading(2) + code_line("81   ", "1", "1", "0") +
         code_line("87   ", "1", "2", "4") + end_line("5", "5"),
     utf8::status_marked},
    {"half-width katakana before kanji and box pieces, as CP932 pairs them",
     "\xAF\x8D\x87\x90\x94\r\n"
     "\x86\xA4\xB7\xAC\xAF\xBC\xAD\x86\xA4\x8D\x87\x95\xB9\x86\xA4",
     "ｯ合数\n│ｷｬｯｼｭ│合併│", "", status_ok},
    {"外字 alone: reported, status 0", "a\xF0\x40\n\xF0\x41", "a\uE000\n\uE001",
     format(utf8::report_gaiji_heading, {"in"}) +
         format(utf8::report_gaiji, {"2", "1", "1"}),
     status_ok},
    // After the Ctrl-Z that ends the text: padding is no loss; text is.
    {"Ctrl-Z at the end", "first\r\n\x1A", "first\n", "", status_ok},
    {"padding of Ctrl-Z", "first\r\n\x1A\x1A\x1A\x1A", "first\n", "",
     status_ok},
    {"text after the Ctrl-Z", "first\r\n\x1Asecond part\r\n", "first\n",
     heading(0) + end_line("7", "13"), utf8::status_marked},
    {"padding, then text", "ab\x1A\x1A\x1Ax", "ab",
     heading(0) + end_line("2", "3"), utf8::status_marked},
    {"a second Ctrl-Z, then text", "\x1A\x1A\r\n", "",
     heading(0) + end_line("0", "3"), utf8::status_marked},
};

TEST(Utf8Command, WritesTheTextThenReportsWhatItMarked) {
  for (const CommandCase& c : command_cases) {
    reset_fake().files["in"].data = c.input;
    EXPECT_EQ(run_command("in"), c.status) << c.what;
    EXPECT_EQ(fake().out.bytes, c.out) << c.what;
    EXPECT_EQ(fake().err.bytes, c.err) << c.what;
  }
}

// A report of a few hundred lines goes out in one write.
TEST(Utf8Command, WritesTheReportInOneWrite) {
  std::string input;
  for (int trail = 0x40; trail <= 0xFC; ++trail) {
    if (trail == 0x7F) continue;
    input += "\x85";
    input += static_cast<char>(trail);
    input += "\xEB";
    input += static_cast<char>(trail);
  }
  reset_fake().files["in"].data = input + "\x1A" + "tail";
  EXPECT_EQ(run_command("in"), utf8::status_marked);
  EXPECT_GT(fake().err.bytes.size(), 10000u);
  EXPECT_EQ(fake().err.writes, 1u);
}

// The text after the Ctrl-Z is told of wherever it lies: in the block of
// the Ctrl-Z or in later ones, in blocks of any size, through the byte loop
// when there is no memory for a block; a pipe is not read past it.
TEST(Utf8Command, TellsOfTextAfterTheCtrlZWhereverItLies) {
  const std::string text = std::string(1000, 'a') + "\x1A";
  for (const std::size_t padding : {0, 10, 5000}) {
    const std::string input = text + std::string(padding, '\x1A') + "tail";
    const std::string report =
        heading(0) + end_line("1000", std::to_string(padding + 4).c_str());
    for (const std::size_t block : {64, 4096, 1 << 17}) {
      const Utf8Run got = run_utf8(file_of(input, {700}), block);
      EXPECT_EQ(got.out, std::string(1000, 'a'));
      EXPECT_EQ(got.err, report) << padding << " " << block;
      EXPECT_EQ(got.status, utf8::status_marked);
    }
    reset_fake().files["in"] = file_of(input, {700});
    fake().max_allocation = 0;
    EXPECT_EQ(run_command("in"), utf8::status_marked);
    EXPECT_EQ(fake().err.bytes, report) << "no memory, padding " << padding;

    for (const mode_t mode : {S_IFIFO, S_IFCHR, S_IFSOCK}) {
      FakeInput pipe = file_of(input, {700});
      pipe.mode = mode;
      const Utf8Run got = run_utf8(pipe, 4096);
      EXPECT_EQ(got.status, status_ok) << mode;
      EXPECT_EQ(got.err, "") << mode;
      // Only what the reads up to the Ctrl-Z brought.
      EXPECT_LE(fake().offset, 1400u) << mode;
    }
  }
}

struct RefusalCase {
  const char* what;
  std::string input;
  // What it looks like; Looks::shift_jis: converted.
  utf8::Looks looks;
};

std::string euc_jp_text() {
  // 日本語のテキストです。これはＥＵＣのファイルなんです。
  return "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8"
         "\xA4\xC7\xA4\xB9\xA1\xA3\xA4\xB3\xA4\xEC\xA4\xCF\xA3\xC5\xA3\xD5"
         "\xA3\xC3\xA4\xCE\xA5\xD5\xA5\xA1\xA5\xA4\xA5\xEB\xA4\xCA\xA4\xF3"
         "\xA4\xC7\xA4\xB9\xA1\xA3\n";
}

std::string repeated(const std::string& s, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += s;
  return all;
}

using utf8::Looks;
const RefusalCase refusal_cases[] = {
    {"UTF-8 Japanese", "日本語のテキストです。\n", Looks::utf8},
    {"UTF-8 accents", "Café crème, brûlée à la française, déjà vu, naïve\n",
     Looks::utf8},
    {"UTF-8 with a byte order mark", "\xEF\xBB\xBFok\n", Looks::utf8},
    {"UTF-8 cut by the head's end", repeated("あ", 50000), Looks::utf8},
    {"ISO-2022-JP", "\x1B$B$3$s$K$A$O\x1B(B\r\n", Looks::iso_2022_jp},
    {"ISO-2022-JP, JIS C 6226", "mail \x1B$@$3\x1B(B", Looks::iso_2022_jp},
    {"ISO-2022-JP, Roman", "\x1B(Jyen\x1B(B", Looks::iso_2022_jp},
    {"UTF-16LE with its mark",
     std::string("\xFF\xFE"
                 "a\0\n\0",
                 6),
     Looks::utf16},
    {"UTF-16BE with its mark",
     std::string("\xFE\xFF"
                 "\0a",
                 4),
     Looks::utf16},
    {"UTF-16LE, no mark", std::string("a\0b\0\r\0\n\0", 8), Looks::utf16},
    {"UTF-16BE, no mark", std::string("\0a\0b", 4), Looks::utf16},
    {"a PNG", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), Looks::binary},
    {"one NUL in text", std::string("text\0more text", 14), Looks::binary},
    {"EUC-JP", euc_jp_text(), Looks::euc_jp},
    // Converted: Shift JIS, or too little to tell.
    {"empty", "", Looks::shift_jis},
    {"ASCII", "plain ASCII text\r\n", Looks::shift_jis},
    {"Shift JIS kana and kanji", "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\r\n",
     Looks::shift_jis},
    {"one UTF-8 sequence: ﾃｽ", "\xC3\xBD\r\n", Looks::shift_jis},
    {"seven of them", repeated("\xC3\xBD ", 7), Looks::shift_jis},
    {"a UTF-8 sequence cut at the file's end",
     repeated("\xC3\xBD", 8) + "\xE3\x81", Looks::shift_jis},
    {"half-width katakana",
     repeated("\xB7\xAC\xAF\xBC\xAD \xC3\xBD\xC4\r\n", 100), Looks::shift_jis},
    {"EUC-JP's pairs with no byte from 0xE0: half-width katakana",
     repeated("\xC3\xBD\xB6\xB0 ", 20) + "\x81", Looks::shift_jis},
    {"an ANSI escape", "\x1B[1mbold\x1B[0m", Looks::shift_jis},
};

TEST(Utf8Command, RefusesWhatIsNotShiftJisBeforeWritingAnything) {
  for (const RefusalCase& c : refusal_cases) {
    reset_fake().files["in"].data = c.input;
    const int status = run_command("in");
    if (c.looks == Looks::shift_jis) {
      EXPECT_NE(status, utf8::status_not_shift_jis) << c.what;
      EXPECT_EQ(fake().err.bytes.find("Shift JIS"), std::string::npos)
          << c.what;
      continue;
    }
    EXPECT_EQ(status, utf8::status_not_shift_jis) << c.what;
    EXPECT_EQ(fake().out.bytes, "") << c.what;
    EXPECT_EQ(fake().err.bytes,
              format(utf8::not_shift_jis_error,
                     {"in", utf8::looks_names[static_cast<int>(c.looks)]}))
        << c.what;
  }
}

// The benchmarks' text, CR LF and LF, dense with vendor codes or not, with
// them converted or not, in every head the program may look at: always
// Shift JIS, and never ambiguous.
TEST(Utf8Detector, TakesTheBenchmarkCorpusForShiftJis) {
  for (const bool crlf : {true, false}) {
    for (const bool dense : {false, true}) {
      for (const bool converted : {false, true}) {
        veldo_bench::Writer writer(crlf, 7, dense, converted);
        std::string text;
        while (text.size() < 2 * utf8::head_size) text += writer.chunk();
        const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
        for (std::size_t size = 1; size <= text.size(); size += 997) {
          const std::size_t head = std::min(size, utf8::head_size);
          const bool whole = utf8::head_is_whole(head, size < head, size);
          ASSERT_EQ(utf8::looks_like({p, head}, whole), Looks::shift_jis)
              << size;
          ASSERT_FALSE(utf8::ambiguous({p, head}, whole)) << size;
        }
      }
    }
  }
}

// A file exactly as long as the head is whole: a UTF-8 character cut by
// its end is a fault of the text, which is then no UTF-8, as in any
// shorter file. One byte more and the cut is the head's, not the file's;
// a pipe's head is never whole while the pipe gives more.
TEST(Utf8Command, TellsAFileAsLongAsTheHeadWhole) {
  std::string text = repeated("\xE3\x81\x82", utf8::head_size / 3);
  text += std::string("\xE3\x81\x82").substr(0, utf8::head_size % 3);
  ASSERT_EQ(text.size(), utf8::head_size);
  reset_fake().files["in"].data = text;
  EXPECT_NE(run_command("in"), utf8::status_not_shift_jis);
  reset_fake().files["in"].data = text + "\x82";
  EXPECT_EQ(run_command("in"), utf8::status_not_shift_jis);
  FakeInput pipe = file_of(text, {utf8::head_size});
  pipe.mode = S_IFIFO;
  EXPECT_EQ(run_utf8(pipe, 4096).status, utf8::status_not_shift_jis);
}

// A text too short to tell is converted as Shift JIS, as any other: the
// same text and status, and no message.
TEST(Utf8Command, ConvertsAnAmbiguousTextAsShiftJis) {
  const struct {
    const char* what;
    std::string input;
    std::string utf8;
  } cases[] = {
      {"ｱｲ, EUC-JP's 渦", "\xB1\xB2\r\n", "\uFF71\uFF72\n"},
      {"ﾃｽ, UTF-8's ý", "\xC3\xBD", "\uFF83\uFF7D"},
      {"貂, EUC-JP's 羝", "\xE6\xB8\r\n\x1A", "\u8C82\n"},
  };
  for (const auto& c : cases) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.input.data());
    ASSERT_TRUE(utf8::ambiguous({p, c.input.size()}, true)) << c.what;
    reset_fake().files["in"].data = c.input;
    EXPECT_EQ(run_command("in"), status_ok) << c.what;
    EXPECT_EQ(fake().out.bytes, c.utf8) << c.what;
    EXPECT_EQ(fake().err.bytes, "") << c.what;
  }
}

// Standard input, "-": read as a file is, and named in the report.
TEST(Utf8Command, ReadsStandardInputForADash) {
  reset_fake().files["-"] = file_of("\x85\x40\r\n\x1Amore");
  EXPECT_EQ(run_command("-"), utf8::status_marked);
  EXPECT_EQ(fake().out.bytes, "〓\n");
  EXPECT_EQ(fake().err.bytes.substr(0, fake().err.bytes.find('\n', 1) + 1),
            format(utf8::report_heading, {utf8::standard_input_name})
                .substr(0, fake().err.bytes.find('\n', 1) + 1));
  EXPECT_NE(fake().err.bytes.find(end_line("4", "4")), std::string::npos);
  // Refused as any file is.
  reset_fake().files["-"] = file_of("日本語のテキストです。\n");
  EXPECT_EQ(run_command("-"), utf8::status_not_shift_jis);
  EXPECT_EQ(fake().err.bytes,
            format(utf8::not_shift_jis_error,
                   {utf8::standard_input_name,
                    utf8::looks_names[static_cast<int>(Looks::utf8)]}));
  // A closed standard input, held by a directory.
  reset_fake().files["-"].mode = S_IFDIR;
  EXPECT_EQ(run_command("-"), status_open_error);
  EXPECT_EQ(fake().err.bytes,
            format(utf8::other_open_error,
                   {utf8::standard_input_name, std::strerror(EBADF)}));
}

// The detector alone, on Shift JIS text of half-width katakana of any
// length among ASCII, with and without kana, kanji and punctuation, and
// on every word of up to three half-width katakana: never a refusal.
TEST(Utf8Detector, TakesShiftJisTextOfEveryLengthForShiftJis) {
  std::mt19937 rng(26);
  const auto pick = [&](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = 1 + pick(round < 1000 ? 64 : 4096);
    for (int i = 0; i < length; ++i) {
      const int r = pick(100);
      if (r < 70) {
        text += static_cast<char>(0xA1 + pick(63));  // half-width katakana
      } else if (r < 90 || round % 2 == 0) {
        text += " \r\n,.0123456789AZaz"[pick(19)];
      } else {  // a kana, a kanji of either level, or 、 。
        static constexpr int leads[] = {0x82, 0x83, 0x88, 0x9F, 0xE0, 0x81};
        const int lead = leads[pick(6)];
        text += static_cast<char>(lead);
        text += static_cast<char>(lead == 0x81 ? 0x41 + pick(2)
                                               : 0x80 + pick(0x7D));
      }
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    ASSERT_EQ(utf8::looks_like({p, text.size()}, true), Looks::shift_jis)
        << ::testing::PrintToString(text);
  }
  for (int a = 0xA1; a <= 0xDF; ++a) {
    for (int b = 0xA1; b <= 0xDF; ++b) {
      for (int c = 0xA0; c <= 0xDF; ++c) {
        const std::uint8_t word[] = {static_cast<std::uint8_t>(a),
                                     static_cast<std::uint8_t>(b),
                                     static_cast<std::uint8_t>(c), ' '};
        ASSERT_EQ(utf8::looks_like({word, c == 0xA0 ? 2u : 4u}, true),
                  Looks::shift_jis);
      }
    }
  }
}

// Where the EUC-JP rule errs: Shift JIS text with no byte of 0x81-0x9F
// (no kana, punctuation or level 1 kanji), only half-width katakana and
// level 2 kanji whose trail bytes are 0xA1 or more, lined up as pairs.
// Japanese is not written so; the manual page says it.
TEST(Utf8Detector, TakesHalfWidthKatakanaWithLevel2KanjiAloneForEucJp) {
  const std::string text = repeated("\xB1\xB2\xE0\xA1 ", 8);  // ｱｲ and a kanji
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  EXPECT_EQ(utf8::looks_like({p, text.size()}, true), Looks::euc_jp);
  // One kana among them is enough to tell.
  const std::string kana = text + "\x82\xA0";
  p = reinterpret_cast<const std::uint8_t*>(kana.data());
  EXPECT_EQ(utf8::looks_like({p, kana.size()}, true), Looks::shift_jis);
}

// Its messages are UTF-8 on standard error, with veldo's statuses; the
// open error says why.
TEST(Utf8Command, TellsItsErrorsInUtf8OnStandardError) {
  reset_fake();
  EXPECT_EQ(run_command("missing"), status_open_error);
  EXPECT_EQ(fake().out.bytes, "");
  EXPECT_EQ(fake().err.bytes,
            "\n エラー ファイル［missing］が存在しません。\n");

  reset_fake().files["folder"].mode = S_IFDIR;
  EXPECT_EQ(run_command("folder"), status_open_error);
  EXPECT_EQ(fake().err.bytes, "\n エラー ［folder］はディレクトリーです。\n");

  reset_fake().files["secret"].open_errno = EACCES;
  EXPECT_EQ(run_command("secret"), status_open_error);
  EXPECT_EQ(fake().err.bytes,
            "\n エラー ファイル［secret］を読み込む権限がありません。\n");

  reset_fake().files["loop"].open_errno = ELOOP;
  EXPECT_EQ(run_command("loop"), status_open_error);
  EXPECT_EQ(fake().err.bytes,
            format(utf8::other_open_error, {"loop", std::strerror(ELOOP)}));

  reset_fake().files["in"].data = "AB\n";
  fake().out.mode = S_IFREG;
  fake().out.id = fake().files["in"].id;
  EXPECT_EQ(run_command("in"), status_write_error);
  EXPECT_EQ(fake().out.bytes, "");
  EXPECT_EQ(fake().err.bytes,
            "\n エラー 標準出力が入力ファイル［in］と同じです。\n");

  // A write error outranks the marks, and a text not written whole has no
  // report of them, from its first byte on or partway.
  for (const std::size_t fail_at : {0, 4}) {
    reset_fake().files["in"].data = "\x85\x40 AB \x85\x40";
    fake().out.fail_at = fail_at;
    EXPECT_EQ(run_command("in"), status_write_error) << fail_at;
    EXPECT_EQ(fake().err.bytes,
              testing::written_message(utf8::write_error.c_str(),
                                       std::strerror(ENOSPC), false))
        << fail_at;
  }
}

}  // namespace
}  // namespace veldo

// The command line both programs read: options wherever they stand until
// "--", each written whole; the arguments left in their order; the first
// unknown option named as written, and nothing read after it.
TEST(CommandLine, OptionsWhereverTheyStandUntilTheEnd) {
  constexpr veldo::LongOption known[] = {{"help", 1}, {"check", 2}};
  const struct {
    std::vector<const char*> args;
    std::vector<int> options;
    std::vector<std::string> names;
    bool ended;
    std::size_t before_end;
    const char* unknown;
  } cases[] = {
      {{"a", "--check", "b"}, {2}, {"a", "b"}, false, 0, nullptr},
      {{"--check", "--", "-x", "--help"},
       {2},
       {"-x", "--help"},
       true,
       0,
       nullptr},
      {{"a", "--", "--"}, {}, {"a", "--"}, true, 1, nullptr},
      {{"-", "--help"}, {1}, {"-"}, false, 0, nullptr},
      {{"a", "--he", "--help"}, {}, {"a"}, false, 0, "--he"},
      {{"--help=x"}, {}, {}, false, 0, "--help=x"},
      {{"-xh", "b"}, {}, {}, false, 0, "-xh"},
      {{"--check", "-c"}, {2}, {}, false, 0, "-c"},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("program")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    const std::vector<char*> given = argv;
    argv.push_back(nullptr);
    const veldo::CommandLine line = veldo::read_command_line(
        static_cast<int>(given.size()), argv.data(), known);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(std::vector<int>(line.options.begin(), line.options.end()),
              c.options)
        << what;
    EXPECT_EQ(std::vector<std::string>(line.names.begin(), line.names.end()),
              c.names)
        << what;
    EXPECT_EQ(line.ended, c.ended) << what;
    EXPECT_EQ(line.names_before_end, c.before_end) << what;
    EXPECT_STREQ(line.unknown, c.unknown) << what;
    argv.pop_back();
    EXPECT_EQ(argv, given) << what;  // nothing moved
  }
}
