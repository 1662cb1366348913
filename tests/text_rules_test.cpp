// The DOS text rules, over a file of the fake system calls: what the
// reader delivers and what the writer writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/filter.h"
#include "driver/raw_stream.h"
#include "tests/support/fake_system.h"

namespace veldo {
namespace {

using testing::fake;
using testing::fake_calls;
using testing::FakeInput;
using testing::reset_fake;

// Everything the text reader delivers from the file, read through a
// buffer of the given size.
std::string deliver(const FakeInput& file, std::size_t block) {
  // The fake is set up anew on each call, so what fake() holds afterwards, such as the offset a
  // test checks, comes from this one run.
  reset_fake().files["in"] = file;
  RawInput in("in", fake_calls());
  EXPECT_TRUE(in.ok());
  std::vector<std::uint8_t> buf(block);
  TextReader reader(in, buf.data(), block, in.kind() == InputKind::device);
  std::string got;
  // get() gives a byte as 0 to 255 and a negative value at the end, so a byte 0xFF in the data
  // does not stop this loop.
  for (int c; (c = reader.get()) >= 0;) got += static_cast<char>(c);
  return got;
}

struct DeliverCase {
  const char* what;
  std::string raw;
  std::string delivered;
};

// Where a literal is split after \x1A, it is because the next letter is a hex digit and would be
// drawn into the escape. In "LF CR", the bytes LF CR LF CR give LF, then one LF for the joined CR
// LF, then the CR that nothing follows.
const DeliverCase deliver_cases[] = {
    {"CR LF is one LF", "A\r\nB", "A\nB"},
    {"a bare LF stays", "A\nB", "A\nB"},
    {"a lone CR stays", "A\rB", "A\rB"},
    {"CR CR LF is CR LF", "A\r\r\nB", "A\r\nB"},
    {"a final CR stays", "A\r", "A\r"},
    {"CR before 0x1A stays", "A\r\x1A\n", "A\r"},
    {"0x1A ends the input",
     std::string("A\x1A"
                 "B\r\n",
                 5),
     "A"},
    {"a leading 0x1A",
     std::string("\x1A"
                 "AB",
                 3),
     ""},
    {"empty", "", ""},
    {"other control bytes pass", std::string("\x00\x1B\x7F\x0C", 4),
     std::string("\x00\x1B\x7F\x0C", 4)},
    {"high bytes pass", "\x86\xA2\xFF\x80", "\x86\xA2\xFF\x80"},
    {"LF CR", "\n\r\n\r", "\n\n\r"},
};

TEST(TextReader, DeliversUnderTheTextRulesWhateverTheBlockSize) {
  for (const DeliverCase& c : deliver_cases) {
    // Small blocks part a CR from the byte that decides its fate: "A\r\nB" in blocks of 2 is read
    // as "A\r" and "\nB", so the reader must hold the CR over the refill. A block of 512 takes
    // each case whole.
    for (std::size_t block : {1, 2, 3, 4, 512}) {
      FakeInput file;
      file.data = c.raw;
      EXPECT_EQ(deliver(file, block), c.delivered)
          << c.what << ", block " << block;
      // Reads arriving in pieces of every size change nothing either.
      for (std::size_t chunk : {1, 2, 3}) {
        file.chunks = {chunk};
        EXPECT_EQ(deliver(file, block), c.delivered)
            << c.what << ", block " << block << ", chunk " << chunk;
      }
    }
  }
}

TEST(TextReader, JoinsCrLfAcrossTheBlockEnd) {
  FakeInput file;
  // The CR is byte 511, the last of the first 512-byte block, and the LF opens the next.
  file.data = std::string(511, 'A') + "\r\n" + "B";
  EXPECT_EQ(deliver(file, 512), std::string(511, 'A') + "\nB");
}

TEST(TextReader, ReadsNothingAfterThe1A) {
  FakeInput file;
  file.data = std::string("AB\x1A", 3) + std::string(100, 'C');
  // Reads of one byte make the offset exact: A, B and 0x1A leave it at 3. A larger read would
  // bring in some of the Cs along with the 0x1A.
  file.chunks = {1};
  EXPECT_EQ(deliver(file, 64), "AB");
  EXPECT_EQ(fake().offset, 3u);
}

TEST(TextReader, EveryReadAfterTheEndReportsTheEndAgain) {
  // The input ends once by running out of data and once at a 0x1A with a B still unread, which
  // must not come out later.
  for (const std::string& data : {std::string("A"), std::string("A\x1A"
                                                                "B")}) {
    reset_fake().files["in"].data = data;
    RawInput raw("in", fake_calls());
    std::uint8_t buf[4];
    TextReader in(raw, buf, sizeof buf, false);
    EXPECT_EQ(in.get(), 'A');
    EXPECT_EQ(in.get(), -1);
    // Counted after the first -1, since finding the end may itself take a read; the calls after it
    // must not add one.
    const std::size_t reads = fake().reads;
    EXPECT_EQ(in.get(), -1);
    EXPECT_EQ(in.get(), -1);
    EXPECT_EQ(fake().reads, reads);
    EXPECT_FALSE(raw.failed());
  }
}

struct DeviceCase {
  const char* what;
  std::string raw;
  std::vector<std::size_t> reads;
  std::string delivered;
};

// Only the CR that ends a read turns into LF: one before it is a CR
// followed by a CR, and stays.
const DeviceCase device_cases[] = {
    {"reads ending in CR", "AB\rC\rD\r", {3}, "AB\nC\rD\n"},
    {"CR alone", "\r", {1}, "\n"},
    {"CR CR", "a\r\r", {3}, "a\r\n"},
    {"LF CR", "a\n\r", {3}, "a\n\n"},
    {"a lead, then CR CR", "\x86\r\r", {3}, "\x86\r\n"},
    {"CR, then LF in the next read", "a\r\nb", {2, 2}, "a\n\nb"},
    {"CR LF within a read", "a\r\n", {3}, "a\n"},
};

// The block of 64 is larger than any of these reads, so the sizes in c.reads alone decide where a
// read ends. With {3}, the last size repeating, "AB\rC\rD\r" arrives as "AB\r", "C\rD" and "\r":
// the first and last CR become LF, the middle one stays.
TEST(TextReader, OnlyTheCrThatEndsADeviceReadIsAnLf) {
  for (const DeviceCase& c : device_cases) {
    FakeInput console;
    console.mode = S_IFCHR;
    console.data = c.raw;
    console.chunks = c.reads;
    EXPECT_EQ(deliver(console, 64), c.delivered) << c.what;
  }
  FakeInput pipe;  // not so on a pipe
  pipe.mode = S_IFIFO;
  pipe.data = "AB\rC\rD\r";
  pipe.chunks = {3};
  EXPECT_EQ(deliver(pipe, 64), "AB\rC\rD\r");
}

TEST(TextReader, AReadErrorEndsTheInputAndIsKept) {
  FakeInput file;
  file.data = "ABCDEF";
  // The three bytes before the failure must still be delivered, though the blocks of 2 do not line
  // up with it.
  file.fail_read_at = 3;
  file.interrupt_reads = true;  // EINTR on the way is retried
  EXPECT_EQ(deliver(file, 2), "ABC");
  // deliver() keeps its RawInput to itself, so the same file is read again with one whose error
  // can be looked at afterwards.
  reset_fake().files["in"] = file;
  RawInput raw("in", fake_calls());
  std::uint8_t buf[4];
  TextReader in(raw, buf, sizeof buf, false);
  while (in.get() >= 0) {
  }
  EXPECT_TRUE(raw.failed());
  EXPECT_EQ(raw.read_errno(), EIO);
}

TEST(TextWriter, WritesLfAsCrLfAndAllElseAsItIs) {
  reset_fake();
  {
    RawOutput raw(1, fake_calls(), 4);
    TextWriter out(raw);
    // The CR put on its own gets no LF, and the LF after 0x86 still gets its CR: the writer does
    // not take 0x86 as the first half of a pair.
    for (int c :
         {int{'A'}, int{'\n'}, int{'\r'}, 0x1A, 0x86, int{'\n'}, int{'\n'}})
      out.put(c);
    // The LF inside the argument gets a CR just as the one in the format does, giving
    // "[x\r\ny]\r\n".
    put_format(out, "[%s]\n", "x\ny");
    const std::uint8_t bytes[] = {'\n', 'Z'};
    raw.put_bytes(bytes, 2);  // already written form: no CR added
    raw.flush();
    EXPECT_FALSE(out.failed());
  }
  EXPECT_EQ(fake().out.bytes, "A\r\n\r\x1A\x86\r\n\r\n[x\r\ny]\r\n\nZ");
}

}  // namespace
}  // namespace veldo
