// The whole run of one file, on the fake file calls: statuses, messages and
// what reaches standard output when something fails.
#include "driver/program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/texts.h"
#include "tests/support/fake_system.h"
#include "tests/support/messages.h"

namespace veldo {
namespace {

using testing::fake;
using testing::reset_fake;
using testing::written_message;

int run(const char* name) {
  RawOutput out(1, testing::fake_calls());
  return filter_file(name, out);
}

TEST(FilterFile, ConvertsAndEndsWithStatusZero) {
  reset_fake().files["in"].data = "\x86\xAE\r\n";
  EXPECT_EQ(run("in"), status_ok);
  EXPECT_EQ(fake().out.bytes, "\x84\xA1\r\n\x1A");
  EXPECT_EQ(fake().err.bytes, "");
  EXPECT_EQ(fake().closes, 1u);
}

TEST(FilterFile, AnOpenErrorIsTheTextThenATab) {
  for (const char* name : {"missing", "dir"}) {
    reset_fake().files["dir"].mode = S_IFDIR;
    EXPECT_EQ(run(name), status_open_error);
    const std::string expected = written_message(open_error, name) + "\t";
    ASSERT_EQ(expected.substr(0, 4), "\r\n\r ");
    EXPECT_EQ(fake().out.bytes, expected);
    EXPECT_EQ(fake().err.bytes, "");
  }
}

TEST(FilterFile, AReadErrorKeepsTheTextWellFormedAndEndsWithStatusOne) {
  // The fault falls after a lead byte: its pair is closed as at the end.
  reset_fake().files["in"].data = "AB\nC\x86\xA2xyz";
  fake().files["in"].fail_read_at = 5;
  fake().files["in"].chunks = {2};
  EXPECT_EQ(run("in"), status_read_error);
  EXPECT_EQ(fake().out.bytes, "AB\r\nC\x86\x1A\x1A");
  EXPECT_NE(fake().err.bytes.find("in"), std::string::npos);
  EXPECT_NE(fake().err.bytes.find("Input/output error"), std::string::npos);
}

struct OutputPlace {
  const char* what;
  mode_t mode;
  FileId id;
  std::string input;
  bool refused;
  // The devices they are, for a device: the input's node, the input's and
  // the output's device numbers.
  mode_t input_mode = S_IFREG;
  dev_t input_rdev = 0;
  dev_t rdev = 0;
};

// Two disks' device numbers.
constexpr dev_t sda = 0x800;
constexpr dev_t sdb = 0x810;

// Standard output that is the input file itself is refused before a byte
// is written: it would overwrite text not read yet, or read back what was
// written. Emptied by the shell (`> f`), the file has nothing to lose.
const OutputPlace output_places[] = {
    {"the input itself", S_IFREG, {1, 10}, "AB\n", true},
    {"the input itself, one byte long", S_IFREG, {1, 10}, "A", true},
    {"the same inode on another device", S_IFREG, {2, 10}, "AB\n", false},
    {"another file", S_IFREG, {1, 11}, "AB\n", false},
    {"the input, emptied", S_IFREG, {1, 10}, "", false},
    {"a device", S_IFCHR, {1, 10}, "AB\n", false},
    // The input a disk: it has no length to tell, and `> disk` empties
    // none. The same disk through any node is refused.
    {"the input disk", S_IFBLK, {1, 10}, "AB\n", true, S_IFBLK, sda, sda},
    {"another node", S_IFBLK, {1, 11}, "AB\n", true, S_IFBLK, sda, sda},
    {"another disk", S_IFBLK, {1, 11}, "AB\n", false, S_IFBLK, sda, sdb},
    {"a disk, from a file", S_IFBLK, {1, 11}, "AB\n", false, S_IFREG, 0, sda},
    {"a terminal", S_IFCHR, {1, 11}, "AB\n", false, S_IFBLK, sda, sda},
};

TEST(FilterFile, RefusesToWriteOntoItsOwnInput) {
  for (const OutputPlace& c : output_places) {
    reset_fake().files["in"].data = c.input;
    fake().files["in"].mode = c.input_mode;
    fake().files["in"].rdev = c.input_rdev;
    fake().out.mode = c.mode;
    fake().out.rdev = c.rdev;
    fake().out.id = c.id;
    fake().out.bytes = "kept";  // what the output held before
    const int status = run("in");
    if (c.refused) {
      EXPECT_EQ(status, status_write_error) << c.what;
      EXPECT_EQ(fake().out.bytes, "kept") << c.what;
      EXPECT_EQ(fake().err.bytes, written_message(same_file_error, "in"))
          << c.what;
      EXPECT_EQ(fake().reads, 0u) << c.what;
    } else {
      EXPECT_EQ(status, status_ok) << c.what;
      EXPECT_EQ(fake().out.bytes, "kept" + c.input.substr(0, 2) +
                                      (c.input.empty() ? "" : "\r\n") + "\x1A")
          << c.what;
    }
    EXPECT_EQ(fake().closes, 1u) << c.what;
  }
}

// Where a volume is not known (wine, for a handle it made of an inherited
// descriptor), files on two file systems may share a file id: their
// lengths and times tell them apart where both handles give them. Where
// either gives none, the id alone decides, as ever.
TEST(FileId, WithNoVolumeTheLengthAndTimesTellFilesApart) {
  const FileId::Stamp stamp{true, 7, 100, 200, 300};
  FileId::Stamp longer = stamp;
  longer.size = 8;
  FileId::Stamp written = stamp;
  written.written = 201;
  const FileId no_volume{.inode = 2, .any_device = true, .stamp = stamp};
  const struct Case {
    const char* what;
    FileId other;
    bool same;
  } cases[] = {
      {"the same stamp", no_volume, true},
      {"a volume known, the same stamp",
       {.device = 5, .inode = 2, .stamp = stamp},
       true},
      {"another length",
       {.inode = 2, .any_device = true, .stamp = longer},
       false},
      {"written at another time",
       {.inode = 2, .any_device = true, .stamp = written},
       false},
      {"no stamp", {.inode = 2, .any_device = true}, true},
      {"another file id",
       {.inode = 3, .any_device = true, .stamp = stamp},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(no_volume.same_file(c.other), c.same) << c.what;
    EXPECT_EQ(c.other.same_file(no_volume), c.same) << c.what;
  }
  // Both volumes known: they decide, whatever the stamps.
  EXPECT_FALSE((FileId{.device = 1, .inode = 2, .stamp = stamp}.same_file(
      {.device = 5, .inode = 2, .stamp = stamp})));
}

struct DeviceRun {
  const char* what;
  std::string typed;
  std::vector<std::size_t> reads;
  std::string written;
};

// From a console, a CR that ends a read is the user's Enter and goes out
// as a line end; any other CR stays, and a CR LF is one line end.
const DeviceRun device_runs[] = {
    {"reads ending in CR", "AB\rC\rD\r", {3}, "AB\r\nC\rD\r\n\x1A"},
    {"CR alone", "\r", {1}, "\r\n\x1A"},
    {"CR CR", "a\r\r", {3}, "a\r\r\n\x1A"},
    {"LF CR", "a\n\r", {3}, "a\r\n\r\n\x1A"},
    {"a lead, then CR CR", "\x86\r\r", {3}, "\x86\r\r\n\x1A"},
    {"a lead, then the CR that ends the read", "A\x86\r", {3}, "A\x86\r\n\x1A"},
    {"CR, then LF in the next read", "a\r\nb", {2, 2}, "a\r\n\r\nb\x1A"},
    {"CR LF within a read", "a\r\n", {3}, "a\r\n\x1A"},
    {"a box piece", "\x86\xA2\r", {3}, "\x84\x9F\r\n\x1A"},
};

TEST(FilterFile, AConsoleGetsItsCrRule) {
  for (const DeviceRun& c : device_runs) {
    reset_fake().files["in"].data = c.typed;
    fake().files["in"].mode = S_IFCHR;
    fake().files["in"].chunks = c.reads;
    EXPECT_EQ(run("in"), status_ok) << c.what;
    EXPECT_EQ(fake().out.bytes, c.written) << c.what;
  }
}

TEST(FilterFile, WithNoMemoryToSpareWritesTheSameText) {
  const std::string raw = "\x86\xAE\x86\xA2\x86\xB2\n\x87\x90\r\n\x86";
  reset_fake().files["in"].data = raw;
  fake().max_allocation = 0;
  EXPECT_EQ(run("in"), status_ok);
  EXPECT_EQ(fake().out.bytes,
            "\x84\xA1\x84\x9F\x84\xA2\r\n\x81\xE0\r\n\x86\x1A\x1A");
  EXPECT_EQ(fake().err.bytes, "");
}

TEST(FilterFile, AFailedCloseEndsWithStatus255) {
  reset_fake().files["in"].data.assign(1, 'A');
  fake().files["in"].fail_close = true;
  EXPECT_EQ(run("in"), status_close_error);
  EXPECT_EQ(fake().out.bytes, "A\x1A");
  EXPECT_NE(fake().err.bytes.find("in"), std::string::npos);
}

struct WriteFault {
  const char* what;
  int error;
  std::size_t at;
};

TEST(FilterFile, AFailedWriteEndsWithStatusTwoAndLosesNothingBefore) {
  const std::string raw(300000, 'A');
  for (const WriteFault& f : {WriteFault{"disk full", ENOSPC, 200000},
                              WriteFault{"pipe closed", EPIPE, 0},
                              WriteFault{"at the very end", ENOSPC, 300000}}) {
    reset_fake().files["in"].data = raw;
    fake().out.fail_at = f.at;
    fake().out.fail_errno = f.error;
    fake().out.max_write = 1000;
    EXPECT_EQ(run("in"), status_write_error) << f.what;
    EXPECT_EQ(fake().out.bytes, raw.substr(0, f.at)) << f.what;
    EXPECT_NE(fake().err.bytes.find(std::strerror(f.error)), std::string::npos)
        << f.what;
    EXPECT_EQ(fake().closes, 1u);
  }
}

TEST(FilterFile, InterruptedAndShortCallsChangeNothing) {
  reset_fake().files["in"].data = "\x86\xA2\nA\r\n\x87\x90";
  fake().files["in"].interrupt_reads = true;
  fake().files["in"].chunks = {1};
  fake().out.interrupt_writes = true;
  fake().out.max_write = 1;
  EXPECT_EQ(run("in"), status_ok);
  EXPECT_EQ(fake().out.bytes, "\x84\x9F\r\nA\r\n\x81\xE0\x1A");
}

TEST(FilterFile, ATerminalGetsEachBlockAsSoonAsItIsConverted) {
  // Reads of 10 bytes: on a terminal each goes out before the next read.
  reset_fake().files["in"].data = std::string(95, 'A');
  fake().files["in"].chunks = {10};
  fake().out.mode = S_IFCHR;
  EXPECT_EQ(run("in"), status_ok);
  EXPECT_EQ(fake().out.bytes, std::string(95, 'A') + "\x1A");
  EXPECT_GE(fake().out.writes, 10u);
}

struct DeviceOutput {
  const char* what;
  dev_t rdev;
  bool watched;
};

// The null device is a character device too, but nobody watches it: it
// takes the path of a file, with no flush per block and a writer thread.
const DeviceOutput device_outputs[] = {
    {"a terminal", 0x8801, true},
    {"the null device", 0x103, false},
};

TEST(FilterFile, OnlyAWatchedDeviceGetsEachBlockAtOnce) {
  for (const DeviceOutput& c : device_outputs) {
    for (const bool big : {false, true}) {
      reset_fake().files["in"].data = std::string(big ? 1 << 20 : 95, 'A');
      if (!big) fake().files["in"].chunks = {10};
      fake().files["/dev/null"].mode = S_IFCHR;
      fake().files["/dev/null"].rdev = 0x103;
      fake().out.mode = S_IFCHR;
      fake().out.rdev = c.rdev;
      EXPECT_EQ(run("in"), status_ok) << c.what;
      EXPECT_EQ(fake().out.bytes.size(), (big ? 1 << 20 : 95) + 1u) << c.what;
      if (big) {
        EXPECT_EQ(fake().threads, c.watched ? 0u : 1u) << c.what;
      } else if (c.watched) {
        EXPECT_GE(fake().out.writes, 10u) << c.what;
      } else {
        EXPECT_LT(fake().out.writes, 3u) << c.what;
      }
    }
  }
}

TEST(FilterFile, AWriteErrorOutranksAReadError) {
  // The read fails after "AB"; then the closing 0x1A cannot be written.
  reset_fake().files["in"].data = "ABCD";
  fake().files["in"].fail_read_at = 2;
  fake().out.fail_at = 0;
  fake().out.fail_errno = ENOSPC;
  EXPECT_EQ(run("in"), status_write_error);
  EXPECT_NE(fake().err.bytes.find(std::strerror(ENOSPC)), std::string::npos);
  EXPECT_NE(fake().err.bytes.find(std::strerror(EIO)), std::string::npos);
}

TEST(FilterFile, ATerminalHasAllTextSoFarBeforeEachRead) {
  // A console typed into, or a file shown on one: what was read is on the
  // screen before the program waits for more.
  for (mode_t input : {S_IFCHR, S_IFREG}) {
    reset_fake().files["in"].data = "abcdefghi";
    fake().files["in"].mode = input;
    fake().files["in"].chunks = {3};
    fake().out.mode = S_IFCHR;
    EXPECT_EQ(run("in"), status_ok);
    EXPECT_EQ(fake().written_at_read, (std::vector<std::size_t>{0, 3, 6, 9}))
        << (input == S_IFCHR ? "console" : "file");
  }
}

TEST(FilterFile, ALongNameIsHeldAndPrintedWhole) {
  const std::string name(5000, 'n');
  reset_fake();
  EXPECT_EQ(run(name.c_str()), status_open_error);
  EXPECT_NE(fake().out.bytes.find(name), std::string::npos);
  fake().files[name].data = "ok";
  EXPECT_EQ(run(name.c_str()), status_ok);
}

}  // namespace
}  // namespace veldo
