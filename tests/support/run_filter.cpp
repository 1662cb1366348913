/*
 * Gives one input to the byte loop in memory, or to filter_blocks or convert_to_utf8 over the
 * fake, and returns what came out, so that a test can compare them. The fake is shared state:
 * run_blocks and run_utf8 reset it and put the input in as "in" before they open it, while
 * run_blocks_on_fake takes it as the caller has left it.
 */
#include "tests/support/run_filter.h"

#include <algorithm>
#include <cstdint>

#include "driver/block_filter.h"
#include "driver/filter.h"
#include "tests/support/memory_stream.h"
#include "utf8/to_utf8.h"

namespace veldo::testing {

std::string run_bytes(const FakeInput& file, std::size_t block) {
  MemoryInput in{file.data, file.chunks};
  std::vector<std::uint8_t> buf(block);
  TextReader reader(in, buf.data(), buf.size(), S_ISCHR(file.mode));
  StringOutput out;
  TextWriter writer(out);
  filter_bytes(reader, writer);
  return out.bytes;
}

std::string run_blocks(const FakeInput& file, const BlockKernel& kernel,
                       std::size_t block, std::size_t writer_after) {
  reset_fake().files["in"] = file;
  run_blocks_on_fake(kernel, block, writer_after);
  return fake().out.bytes;
}

void run_blocks_on_fake(const BlockKernel& kernel, std::size_t block,
                        std::size_t writer_after) {
  RawInput in("in", fake_calls());
  RawOutput out(1, fake_calls(), 64);
  filter_blocks(in, out, kernel, block, writer_after);
  out.flush();
}

Utf8Run run_utf8(const FakeInput& file, std::size_t block,
                 std::size_t writer_after, int cpu_percent) {
  reset_fake().files["in"] = file;
  // Set after the reset, which would put the default share back.
  fake().cpu_percent = cpu_percent;
  int status;
  {
    RawInput in("in", fake_calls());
    RawOutput out(1, fake_calls(), 64);
    status = utf8::convert_to_utf8(in, out, block, writer_after);
    out.flush();
  }
  return {fake().out.bytes, fake().err.bytes, status};
}

// With cuts 5 (bits 0 and 2) and length 4, reads end after bytes 0 and 2, giving 1, 2, 4. The
// closing length is larger than what is left, which is harmless: a read stops at the end of the
// data. Bits from length - 1 up are ignored.
std::vector<std::size_t> reads_cut_at(std::size_t cuts, std::size_t length) {
  std::vector<std::size_t> chunks;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (cuts >> i & 1) {
      chunks.push_back(i + 1 - start);
      start = i + 1;
    }
  }
  if (!chunks.empty()) chunks.push_back(length);
  return chunks;
}

FakeInput file_of(std::string data, std::vector<std::size_t> chunks) {
  FakeInput file;
  file.data = std::move(data);
  file.chunks = std::move(chunks);
  return file;
}

std::string reference(const std::string& raw) {
  // At least 1, so that empty text still gets a buffer.
  return run_bytes(file_of(raw), std::max<std::size_t>(raw.size(), 1));
}

}  // namespace veldo::testing
