// The input file and standard output as bytes, over the fake system
// calls: opening, kinds, retried and failing reads, writes and closes.
#include "driver/raw_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_system.h"

namespace veldo {
namespace {

using testing::fake;
using testing::fake_calls;
using testing::reset_fake;

TEST(RawInput, OpenFailsForAMissingFileAndADirectory) {
  reset_fake().files["dir"].mode = S_IFDIR;
  EXPECT_FALSE(RawInput("missing", fake_calls()).ok());
  EXPECT_FALSE(RawInput("dir", fake_calls()).ok());
  // The directory was opened, so it was closed again.
  EXPECT_EQ(fake().opens, 1u);
  // Both temporaries are gone by now, so a count of one also rules out a second close from the
  // destructor.
  EXPECT_EQ(fake().closes, 1u);
}

TEST(RawInput, KindFollowsTheFileType) {
  const std::pair<mode_t, InputKind> kinds[] = {{S_IFREG, InputKind::file},
                                                {S_IFIFO, InputKind::pipe},
                                                {S_IFSOCK, InputKind::pipe},
                                                {S_IFCHR, InputKind::device}};
  for (const auto& [mode, kind] : kinds) {
    reset_fake().files["in"].mode = mode;
    EXPECT_EQ(RawInput("in", fake_calls()).kind(), kind);
  }
}

// A socket has InputKind::pipe in the test above, yet it must not be grown here: only S_IFIFO is.
TEST(Streams, AskPipesToHoldMore) {
  for (mode_t mode : {S_IFIFO, S_IFREG, S_IFCHR, S_IFSOCK}) {
    reset_fake().files["in"].mode = mode;
    fake().out.mode = mode;
    RawInput in("in", fake_calls());
    RawOutput out(1, fake_calls());
    const std::vector<int> none;
    const std::vector<int> both{3, 1};  // the input's descriptor, then fd 1
    EXPECT_EQ(fake().grown_pipes, mode == S_IFIFO ? both : none) << mode;
  }
}

TEST(RawInput, CloseReportsARefusal) {
  reset_fake().files["in"].fail_close = true;
  RawInput in("in", fake_calls());
  EXPECT_EQ(in.close(), -1);
  EXPECT_EQ(in.close_errno(), EIO);
  std::uint8_t byte;
  // A refused close still ends the stream. Linux releases the descriptor even when close reports
  // EIO, so a second close could hit one that has since been reused.
  EXPECT_EQ(in.read(&byte, 1), 0u);
  EXPECT_EQ(fake().closes, 1u);
}

TEST(RawOutput, KeepsOrderAcrossBufferedAndDirectWrites) {
  reset_fake();
  RawOutput out(1, fake_calls(), 8);
  std::string expected;
  // Longer than the 8 given to the stream, while the pieces around it are shorter: a byte still
  // held must go out before this run does. Each round adds 1 + 20 + 3 = 24 bytes.
  const std::string big(20, 'B');
  for (int round = 0; round < 3; ++round) {
    out.put_byte(static_cast<std::uint8_t>('a' + round));
    out.put_bytes(reinterpret_cast<const std::uint8_t*>(big.data()),
                  big.size());
    out.put_bytes(reinterpret_cast<const std::uint8_t*>("cde"), 3);
    expected += static_cast<char>('a' + round) + big + "cde";
  }
  out.flush();
  EXPECT_EQ(fake().out.bytes, expected);
}

TEST(RawOutput, RetriesShortAndInterruptedWrites) {
  reset_fake();
  // At three bytes a call, the 100 bytes need at least 34 writes, so the stream must carry on from
  // where each one stopped.
  fake().out.max_write = 3;
  fake().out.interrupt_writes = true;
  RawOutput out(1, fake_calls(), 16);
  const std::string text(100, 'x');
  out.put_bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                text.size());
  out.flush();
  EXPECT_FALSE(out.failed());
  EXPECT_EQ(fake().out.bytes, text);
}

TEST(RawOutput, AFailedWriteKeepsWhatWentOutAndWritesNoMore) {
  for (int error : {ENOSPC, EPIPE}) {
    reset_fake();
    // Ten is no multiple of the stream's 4, so the failure falls inside a block: abcd and efgh go
    // out whole, then only ij of ijkl.
    fake().out.fail_at = 10;
    fake().out.fail_errno = error;
    RawOutput out(1, fake_calls(), 4);
    for (char c = 'a'; c <= 'z'; ++c)
      out.put_byte(static_cast<std::uint8_t>(c));
    out.flush();
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.write_errno(), error);
    EXPECT_EQ(fake().out.bytes, "abcdefghij");
    // The count of writes is compared, not the bytes, because a further attempt that failed again
    // would leave the bytes unchanged.
    const std::size_t writes = fake().out.writes;
    out.put_byte('!');
    out.flush();
    EXPECT_EQ(fake().out.writes, writes);
  }
}

}  // namespace
}  // namespace veldo
