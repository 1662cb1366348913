#include "driver/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "driver/block_filter.h"
#include "driver/block_output.h"
#include "tests/support/run_filter.h"

namespace veldo {
namespace {

using testing::fake_calls;
using testing::FakeInput;
using testing::file_of;
using testing::reference;
using testing::reset_fake;
using testing::run_blocks;
using testing::run_bytes;

struct FilterCase {
  const char* what;
  std::string raw;
  std::string written;
};

const FilterCase filter_cases[] = {
    {"empty file", "", "\x1A"},
    {"one byte", "A", "A\x1A"},
    {"box piece", "\x86\xA2", "\x84\x9F\x1A"},
    {"last box piece", "\x86\xE4", "\x84\xBE\x1A"},
    {"first symbol", "\x87\x90", "\x81\xE0\x1A"},
    {"last symbol", "\x87\x9C", "\x81\xBE\x1A"},
    {"symbol, then a cell with no row", "\x87\x90\x87\x93",
     "\x81\xE0\x87\x93\x1A"},
    {"0x86 with a code not in the table", "\x86\xA1", "\x86\xA1\x1A"},
    {"a lead byte at the end", "\x86", "\x86\x1A\x1A"},
    {"a lead byte before 0x1A",
     "\x86\x1A"
     "A",
     "\x86\x1A\x1A"},
    {"an LF as partner", "\x81\n\x41", "\x81\r\n\x41\x1A"},
    {"a CR LF as partner", "\x86\r\n\xA2", "\x86\r\n\xA2\x1A\x1A"},
    {"0xA1 is a lead byte", "\xA1\x86\xA2", "\xA1\x86\xA2\x1A\x1A"},
    {"0x86 as a trail byte", "\x88\x86\xA2", "\x88\x86\xA2\x1A\x1A"},
    {"0x86 0x86 is no code", "\x86\x86\xA2", "\x86\x86\xA2\x1A\x1A"},
    {"after a pair, a fresh start", "\x86\xA2\x86\xA2\x87\x9C",
     "\x84\x9F\x84\x9F\x81\xBE\x1A"},
    {"0x7F is not a trail byte", "\xE0\x7F\x41", "\xE0\x7F\x41\x1A"},
    {"control bytes pass", "\x1B\x41", "\x1B\x41\x1A"},
    {"CR LF", "A\r\nB", "A\r\nB\x1A"},
    {"bare LF", "A\nB", "A\r\nB\x1A"},
    {"lone CR", "A\rB", "A\rB\x1A"},
    {"CR CR LF", "A\r\r\n", "A\r\r\n\x1A"},
    {"final CR", "A\r", "A\r\x1A"},
    {"nothing after 0x1A",
     "A\x1A"
     "B\n\x86\xA2",
     "A\x1A"},
    {"half-width kana pass", "\xB1\xDF\xB6", "\xB1\xDF\xB6\x1A"},
    {"but 0xA0 to 0xAF are lead bytes", "\xA6\xB1", "\xA6\xB1\x1A"},
    {"a box piece after a half-width kana stays", "\x86\xA4\xAF\x86\xA4",
     "\x84\xA0\xAF\x86\xA4\x1A\x1A"},
    {"a kanji pair after a half-width kana may convert", "\xAF\x8D\x87\x90\x94",
     "\xAF\x8D\x81\xE0\x94\x1A\x1A"},
};

TEST(FilterBytes, WritesTheDocumentedBytes) {
  for (const FilterCase& c : filter_cases) {
    for (std::size_t block : {1, 2, 3, 512}) {
      EXPECT_EQ(run_bytes(file_of(c.raw), block), c.written)
          << c.what << ", block " << block;
    }
  }
}

// The block path with each kernel this processor runs.
class BlockPathWithEachKernel : public ::testing::TestWithParam<BlockKernel> {};

TEST_P(BlockPathWithEachKernel, WritesTheDocumentedBytes) {
  for (const FilterCase& c : filter_cases) {
    for (std::size_t block : {1, 2, 3, 64, 512}) {
      EXPECT_EQ(run_blocks(file_of(c.raw), GetParam(), block), c.written)
          << c.what << ", block " << block;
    }
  }
}

// With no room for a copy the kernel only converts: the same codes in
// place and the same carry as when it copies, and nothing copied.
TEST_P(BlockPathWithEachKernel, ConvertsInPlaceWhenAskedForNoCopy) {
  std::mt19937 rng(11);
  const std::string pieces[] = {"\n",   "\r\n", "\x86\xA2", "\x87\x90",
                                "\x86", "A",    "\x81",     "\x1A"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    while (text.size() < 300) {
      text += pieces[std::uniform_int_distribution<int>(0, 7)(rng)];
    }
    for (int start = 0; start < 4; ++start) {
      auto filter = [&](bool copy) {
        std::vector<std::uint8_t> s(text.begin(), text.end());
        s.resize(text.size() + kernel_slack);
        std::vector<std::uint8_t> out(2 * text.size() + kernel_slack);
        TextCarry carry{(start & 1) != 0, (start & 2) != 0};
        const FilteredBlock f = GetParam().filter(s.data(), text.size(), carry,
                                                  copy ? out.data() : nullptr);
        s.resize(f.length);
        return std::make_tuple(s, f.length, carry.starts_on_partner,
                               carry.starts_after_cr, f.copied, f.size);
      };
      const auto copied = filter(true);
      const auto converted = filter(false);
      ASSERT_EQ(std::get<0>(converted), std::get<0>(copied)) << round;
      ASSERT_EQ(std::get<1>(converted), std::get<1>(copied)) << round;
      ASSERT_EQ(std::get<2>(converted), std::get<2>(copied)) << round;
      ASSERT_EQ(std::get<3>(converted), std::get<3>(copied)) << round;
      ASSERT_FALSE(std::get<4>(converted)) << round;
      ASSERT_EQ(std::get<5>(converted), std::get<1>(copied)) << round;
    }
  }
}

// Every input of up to max_length bytes over the alphabet, each read split
// at every possible place, through both the byte loop and the block path.
void compare_all(const BlockKernel& kernel, const std::string& alphabet,
                 std::size_t max_length, bool every_split) {
  std::string raw;
  std::vector<std::size_t> digits;
  for (std::size_t length = 0; length <= max_length; ++length) {
    digits.assign(length, 0);
    for (;;) {
      raw.resize(length);
      for (std::size_t i = 0; i < length; ++i) raw[i] = alphabet[digits[i]];
      const std::string expected = reference(raw);
      const std::size_t splits =
          every_split && length > 1 ? std::size_t{1} << (length - 1) : 1;
      for (std::size_t cuts = 0; cuts < splits; ++cuts) {
        const std::vector<std::size_t> chunks =
            testing::reads_cut_at(cuts, length);
        const FakeInput file = file_of(raw, chunks);
        ASSERT_EQ(run_blocks(file, kernel, 64), expected)
            << ::testing::PrintToString(raw) << " cuts " << cuts;
        ASSERT_EQ(run_bytes(file, 64), expected)
            << ::testing::PrintToString(raw) << " cuts " << cuts;
      }
      for (std::size_t block : {std::size_t{1}, std::size_t{3}}) {
        if (!every_split && block == 1) continue;
        ASSERT_EQ(run_blocks(file_of(raw), kernel, block), expected)
            << ::testing::PrintToString(raw) << " block " << block;
      }
      std::size_t i = 0;
      while (i < length && ++digits[i] == alphabet.size()) digits[i++] = 0;
      if (i == length) break;
    }
  }
}

// The bytes where behaviour turns: line ends, the end mark, class
// boundaries, the two convertible leads and trails that convert.
const std::string wide_alphabet =
    "\x0A\x0D\x1A\x41\x7F\x80\x81\x86\x87\x90\xA1\xA2\xAF\xB0\xE0\xFC\xFD"
    "\x40\x9C\xE4";
// Fewer bytes, for longer inputs: still every kind of turn.
const std::string narrow_alphabet = "\x0A\x0D\x1A\x41\x86\x87\x90\xA2";

TEST_P(BlockPathWithEachKernel, MatchesTheByteLoopOnEveryShortInputAndSplit) {
  compare_all(GetParam(), wide_alphabet, 4, true);
}

TEST_P(BlockPathWithEachKernel, MatchesTheByteLoopOnEveryInputOfSevenBytes) {
  compare_all(GetParam(), narrow_alphabet, 7, false);
}

// Long text, mostly double-byte, thick with box pieces, symbols and line
// ends of both kinds, in reads of random sizes.
std::string random_text(std::mt19937& rng, std::size_t size) {
  static const unsigned char common[] = {0x0A, 0x0D, 0x41, 0x86, 0x87, 0x88,
                                         0x90, 0xA2, 0xAE, 0x82, 0xE0, 0x9C};
  std::string text;
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<int> any(0, 255);
  while (text.size() < size) {
    const int r = pick(rng);
    if (r < 60) {
      text += static_cast<char>(common[r % sizeof common]);
    } else if (r < 99) {
      text += static_cast<char>(any(rng));
    } else {
      text += "\r\n";
    }
  }
  // Mostly no 0x1A, so that the rest of the text is used.
  if (pick(rng) < 80) {
    for (char& c : text) {
      if (c == 0x1A) c = 'Z';
    }
  }
  return text;
}

TEST_P(BlockPathWithEachKernel, MatchesTheByteLoopOnLongRandomText) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 40; ++round) {
    const std::size_t size = std::uniform_int_distribution<std::size_t>(
        1, round < 30 ? 5000 : 400000)(rng);
    const std::string raw = random_text(rng, size);
    const std::string expected = reference(raw);
    std::vector<std::size_t> chunks;
    for (int i = 0; i < 50; ++i) {
      chunks.push_back(std::uniform_int_distribution<std::size_t>(1, 700)(rng));
    }
    for (std::size_t block : {64, 100, 4096, 1 << 17}) {
      ASSERT_EQ(run_blocks(file_of(raw), GetParam(), block), expected)
          << "round " << round << ", block " << block;
      ASSERT_EQ(run_blocks(file_of(raw, chunks), GetParam(), block), expected)
          << "round " << round << ", block " << block << ", random reads";
      // With the writer thread from the second block on.
      ASSERT_EQ(run_blocks(file_of(raw, chunks), GetParam(), block, 0),
                expected)
          << "round " << round << ", block " << block << ", writer thread";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BlockPathWithEachKernel,
                         ::testing::ValuesIn(available_kernels().begin(),
                                             available_kernels().end()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// Each vector kernel this processor runs.
class VectorKernel : public ::testing::TestWithParam<BlockKernel> {};
// A build or a processor may have none.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VectorKernel);

// Every code of both tables, then pairs that stay: a lead with a trail not
// in its table, with a trail below 0x80, with no trail byte at all. 86 42
// and 87 10 differ from codes of the tables (86 C2, 87 90) in bit 7 of
// the trail alone.
std::string every_code_and_near_misses() {
  std::string text;
  for (const unsigned char* from : {box_from, sym_from}) {
    text += reinterpret_cast<const char*>(from);
  }
  return text + "\x86\xA1\x87\x93\x86\x41\x87\x7F\x86\x20\x86\x42\x87\x10";
}

// The kernel alone against the portable one, on blocks of every length
// around the 64-byte steps, starting with each carry: over text thick with
// line ends and leads, over bytes of every value, and over runs of one
// piece (every byte a bare LF, every byte a lead, every pair a code, 31
// bare LFs and a CR in every 32 bytes, every code of the tables).
TEST_P(VectorKernel, FiltersAsThePortableKernelDoes) {
  std::mt19937 rng(7);
  const std::string dense(
      "\n\r\n\x86\x87\x81\x86\xA2\x87\x90\xE0"
      "A\n\x86\xAE",
      15);
  std::vector<std::vector<std::uint8_t>> texts;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::uint8_t> text(4096);
    for (auto& b : text) {
      const int r = std::uniform_int_distribution<int>(0, 255)(rng);
      b = static_cast<std::uint8_t>(round % 2 == 0 ? dense[r % dense.size()]
                                                   : r);
    }
    texts.push_back(text);
  }
  for (const std::string& piece :
       {std::string("\n"), std::string("\x86"), std::string("\x86\xA2"),
        std::string("\r\n"), std::string("\n\r"), std::string(31, '\n') + "\r",
        every_code_and_near_misses()}) {
    std::vector<std::uint8_t> text;
    while (text.size() < 4096)
      text.insert(text.end(), piece.begin(), piece.end());
    texts.push_back(text);
  }
  for (const auto& text : texts) {
    for (std::size_t n : {0, 1, 2, 63, 64, 65, 127, 128, 129, 1000, 4096}) {
      for (int start = 0; start < 4; ++start) {
        SCOPED_TRACE(::testing::Message()
                     << "text " << (&text - texts.data()) << ", n " << n
                     << ", start " << start);
        // In separate buffers, or in one room with the copy right before
        // the text, as close as the kernels allow.
        auto filter = [&](const BlockKernel& kernel, bool one_room) {
          const std::size_t copy_room = one_room ? n + kernel_slack : 0;
          std::vector<std::uint8_t> room(copy_room + n + kernel_slack);
          std::uint8_t* const s = room.data() + copy_room;
          std::copy(text.begin(), text.begin() + n, s);
          std::vector<std::uint8_t> apart(2 * n + kernel_slack);
          std::uint8_t* const out = one_room ? room.data() : apart.data();
          TextCarry carry{(start & 1) != 0, (start & 2) != 0};
          const FilteredBlock f = kernel.filter(s, n, carry, out);
          // A copy in one room may run over the text it was made from.
          return std::make_tuple(
              std::vector<std::uint8_t>(s, s + (f.copied ? 0 : n)),
              std::vector<std::uint8_t>(out, out + (f.copied ? f.size : 0)),
              f.copied, f.size, f.length, carry.starts_on_partner,
              carry.starts_after_cr);
        };
        const auto expected = filter(available_kernels().front(), false);
        ASSERT_EQ(filter(GetParam(), false), expected);
        ASSERT_EQ(filter(GetParam(), true), expected) << "in one room";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, VectorKernel,
                         ::testing::ValuesIn(available_kernels().begin() + 1,
                                             available_kernels().end()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// Several MiB of text, so that the writer thread has a long run.
const std::string& long_text() {
  static const std::string text = [] {
    std::mt19937 rng(9);
    return random_text(rng, 3 << 20);
  }();
  return text;
}

struct ShortOfResources {
  const char* what;
  std::size_t max_allocation;
  std::size_t allocations_left;
  bool no_threads;
  int processors;
  std::size_t threads;  // writer threads that run all the same
};

// With a thread or memory refused, or one processor, the block path goes
// on with less: the bytes written stay the same.
const ShortOfResources shortages[] = {
    {"no thread", std::string::npos, std::string::npos, true, 2, 0},
    // One processor: a second thread would only take turns with the first.
    {"one processor", std::string::npos, std::string::npos, false, 1, 0},
    // The output's buffer, the first block's room and one slot of the
    // ring, then nothing.
    {"no memory for the ring", std::string::npos, 3, false, 2, 0},
    {"small blocks only", 1000, std::string::npos, false, 2, 1},
    {"one-byte blocks only", slot_room(1), std::string::npos, false, 2, 1},
    {"no memory at all", 0, std::string::npos, false, 2, 0},
};

TEST(WriterRing, GoesOnWithLessWhenAThreadOrMemoryIsRefused) {
  const std::string raw = long_text().substr(0, 1 << 20);
  const std::string expected = reference(raw);
  for (const ShortOfResources& c : shortages) {
    reset_fake().files["in"] = file_of(raw);
    testing::fake().max_allocation = c.max_allocation;
    testing::fake().allocations_left = c.allocations_left;
    testing::fake().no_threads = c.no_threads;
    testing::fake().processors = c.processors;
    {
      RawInput in("in", fake_calls());
      RawOutput out(1, fake_calls());
      filter_blocks(in, out, best_kernel(), default_block, 0);
      out.flush();
      EXPECT_FALSE(out.failed()) << c.what;
    }
    EXPECT_TRUE(testing::fake().out.bytes == expected) << c.what;
    EXPECT_EQ(testing::fake().threads, c.threads) << c.what;
    EXPECT_EQ(testing::fake().allocated, 0u) << c.what;
  }
}

// A writer that does not come while the text is read, as one whose
// processor another program has taken: the reading thread writes the
// blocks itself, in order, and does not wait for it.
TEST(WriterRing, WritesItselfWhenTheWriterDoesNotCome) {
  const std::string expected = reference(long_text());
  for (std::size_t block : {std::size_t{100}, default_block}) {
    reset_fake().files["in"] = file_of(long_text());
    testing::fake().hold_threads = true;
    testing::run_blocks_on_fake(best_kernel(), block, 0);
    EXPECT_EQ(testing::fake().threads, 1u);
    EXPECT_TRUE(testing::fake().out.bytes == expected) << "block " << block;
  }
}

// The threads sharing one processor: the way is chosen stretch by
// stretch, and the bytes stay the same through every change of way.
TEST(WriterRing, KeepsTheBytesWhenTheThreadsShareOneProcessor) {
  const std::string expected = reference(long_text());
  for (std::size_t block : {std::size_t{100}, std::size_t{4096}}) {
    reset_fake().files["in"] = file_of(long_text());
    testing::fake().cpu_percent = 100;
    testing::run_blocks_on_fake(best_kernel(), block, 0);
    EXPECT_TRUE(testing::fake().out.bytes == expected) << "block " << block;
  }
}

// Who writes, the threads on one processor. Reads that take a while let
// the writer keep up, so that together it writes nearly every block. On
// the fake's clock, which moves at each reading, a stretch alone reads it
// once and goes faster: once tried, writing alone is kept for the trial's
// stretch and more, every block written by the reading thread.
TEST(WriterRing, WritesWholeStretchesOnTheReadingThreadWhenThatIsFaster) {
  const std::string text = long_text().substr(0, 1 << 20);
  reset_fake().files["in"] = file_of(text);
  testing::fake().files["in"].read_pause_us = 20;
  testing::fake().cpu_percent = 100;
  testing::run_blocks_on_fake(best_kernel(), 100, 0);
  EXPECT_TRUE(testing::fake().out.bytes == reference(text));
  const std::string& writers = testing::fake().out.writers;
  const auto alone_run = std::string(3 * WritingWay::stretch_blocks, 'r');
  EXPECT_NE(writers.find(alone_run), std::string::npos) << writers;
}

TEST(WriterRing, WritesFromTheFirstBlockOnTheWriterThread) {
  const std::string expected = reference(long_text());
  for (mode_t mode : {S_IFREG, S_IFIFO}) {
    reset_fake().files["in"] = file_of(long_text());
    testing::fake().out.mode = mode;
    testing::fake().out.max_write = 40000;
    {
      RawInput in("in", fake_calls());
      RawOutput out(1, fake_calls());
      filter_blocks(in, out, best_kernel(), default_block, 0);
      out.flush();
    }
    EXPECT_EQ(testing::fake().threads, 1u);
    EXPECT_TRUE(testing::fake().out.bytes == expected)
        << (mode == S_IFREG ? "file" : "pipe");
  }
}

// Stretches of a run, all written with the same figures: the processor
// time the threads use together (percent of the time that passes) and the
// pace each way writes at.
struct Phase {
  int stretches;
  bool one_processor;  // the threads together on one
  int together_cpu_percent;
  double together_pace;
  double alone_pace;
};

struct WayCase {
  const char* what;
  std::vector<Phase> phases;
  const char* ways;  // each stretch's way: T together, A alone
};

// One processor, alone slower: three stretches under the line of a
// processor and a quarter, one above it.
constexpr Phase under_the_line{3, true, 100, 1.0, 0.7};
constexpr Phase over_the_line{1, true, 130, 1.0, 0.7};

const WayCase way_cases[] = {
    {"two processors at work stay together",
     {{8, false, 160, 1.0, 1.5}},
     "TTTTTTTT"},
    {"each on a processor half taken by other programs: together",
     {{8, false, 90, 1.0, 0.6}},
     "TTTTTTTT"},
    {"one processor, alone faster: alone, together tried after 4, 4, 8",
     {{21, true, 100, 1.0, 1.1}},
     "TAAAAATAAAATAAAAAAAAT"},
    {"one processor, together faster, as when a pipe sets the pace",
     {{16, true, 100, 1.0, 0.8}},
     "TATTTTATTTTTTTTA"},
    {"a tie stays together", {{6, true, 100, 1.0, 1.0}}, "TATTTT"},
    {"the second processor freed: together again at its trial",
     {{6, true, 100, 1.0, 1.2}, {4, false, 160, 1.5, 1.2}},
     "TAAAAATTTT"},
    {"near the line: one stretch in four above it keeps no trial back",
     {under_the_line, over_the_line, under_the_line, over_the_line,
      under_the_line, over_the_line, under_the_line, over_the_line,
      under_the_line},
     "TATTTTTATTTTTTTTTTA"},
    {"one processor shown, yet more than one used: together",
     {{4, true, 130, 1.0, 1.5}},
     "TTTT"},
    {"clocks that do not move (no clock to read)",
     {{4, false, 0, 0.0, 0.0}, {4, true, 0, 0.0, 0.0}},
     "TTTTTTTT"},
};

TEST(WritingWay, TriesTheOtherWayOnlyWhenOneProcessorIsUsed) {
  for (const WayCase& c : way_cases) {
    WritingWay way;
    std::string ways;
    for (const Phase& phase : c.phases) {
      for (int i = 0; i < phase.stretches; ++i) {
        const bool alone = way.alone();
        ways += alone ? 'A' : 'T';
        // A stretch of 10 ms, or none when the clocks stand still.
        const std::uint64_t wall =
            phase.together_cpu_percent == 0 ? 0 : 10000000;
        const double pace = alone ? phase.alone_pace : phase.together_pace;
        const std::uint64_t cpu =
            alone ? wall : wall * phase.together_cpu_percent / 100;
        way.stretch_done({static_cast<std::uint64_t>(pace * 1e7), wall, cpu,
                          phase.one_processor});
      }
    }
    EXPECT_EQ(ways, c.ways) << c.what;
  }
}

// Once the writer runs, blocks are read dos_layout.ring_growth times
// larger where memory allows, and at the first size where it does not;
// before it, and with no writer, at the first size.
TEST(WriterRing, ReadsLargerBlocksOnceTheWriterRuns) {
  constexpr std::size_t block = 64;
  constexpr std::size_t larger = dos_layout.ring_growth * block;
  struct Case {
    const char* what;
    int processors;
    bool no_threads;
    std::size_t max_allocation;
    std::size_t writer_after;
    std::size_t first_reads;  // reads of block bytes before the others
    std::size_t later;        // what the others ask for
  };
  const Case cases[] = {
      {"a writer from the start", 2, false, std::string::npos, 0, 0, larger},
      {"a writer after the first block", 2, false, std::string::npos, 1, 1,
       larger},
      {"room for slots of the first size only", 2, false, slot_room(block), 0,
       0, block},
      {"one processor", 1, false, std::string::npos, 0, 0, block},
      {"no thread", 2, true, std::string::npos, 0, 0, block},
  };
  std::string raw = long_text().substr(0, 20000);
  std::replace(raw.begin(), raw.end(), '\x1A', 'Z');  // read to the end
  const std::string expected = reference(raw);
  for (const Case& c : cases) {
    reset_fake().files["in"] = file_of(raw);
    testing::fake().processors = c.processors;
    testing::fake().no_threads = c.no_threads;
    testing::fake().max_allocation = c.max_allocation;
    testing::run_blocks_on_fake(best_kernel(), block, c.writer_after);
    EXPECT_TRUE(testing::fake().out.bytes == expected) << c.what;
    const std::vector<std::size_t>& asked = testing::fake().asked;
    ASSERT_GT(asked.size(), c.first_reads) << c.what;
    for (std::size_t i = 0; i < asked.size(); ++i) {
      ASSERT_EQ(asked[i], i < c.first_reads ? block : c.later)
          << c.what << ", read " << i;
    }
    EXPECT_EQ(testing::fake().allocated, 0u) << c.what;
  }
}

TEST(BothLoops, StopsReadingWhenOutputFails) {
  const std::string raw(100000, 'A');
  for (bool blocks : {false, true}) {
    reset_fake().files["in"] = file_of(raw, {100});
    testing::fake().out.fail_at = 300;
    RawInput in("in", fake_calls());
    RawOutput out(1, fake_calls(), 100);
    if (blocks) {
      filter_blocks(in, out, best_kernel(), 100, 0);
    } else {
      std::uint8_t buf[100];
      TextReader reader(in, buf, sizeof buf, false);
      TextWriter writer(out);
      filter_bytes(reader, writer);
    }
    out.flush();
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(testing::fake().out.bytes, raw.substr(0, 300));
    // The writer thread may find the fault with a ring of blocks read
    // ahead of it; the input is far longer than that.
    EXPECT_LT(testing::fake().offset, 2000u) << (blocks ? "blocks" : "bytes");
  }
}

}  // namespace
}  // namespace veldo
