// Throughput of the block kernels and of the whole block path on
// in-memory text, per kernel, over the corpus generator's text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "corpus.h"
#include "driver/block_filter.h"
#include "driver/filter.h"
#include "register.h"
#include "tests/support/fake_system.h"

namespace {

using veldo::BlockKernel;

// The corpus generator's text, made once for every benchmark that asks.
const std::string& corpus(std::size_t size, bool crlf, bool dense) {
  static std::map<std::tuple<std::size_t, bool, bool>, std::string> made;
  std::string& text = made[{size, crlf, dense}];
  if (text.empty()) text = veldo_bench::make_corpus(size, crlf, 1, dense);
  return text;
}

// Blocks as read() leaves them, then the kernel over each: the copy
// stands in for the read. The blocks follow one another through 8 MiB of
// text: a kernel run over one block again and again is faster than over
// text it has not seen, as its branches learn the block. With kernel null,
// a plain copy of each block in place of the kernel: the floor of a pass
// over the same blocks.
void kernel(benchmark::State& state, const BlockKernel* kernel, bool crlf,
            bool dense) {
  const std::size_t block = veldo::default_block;
  const std::string& text = corpus(8 << 20, crlf, dense);
  std::vector<std::uint8_t> in(block + veldo::kernel_slack);
  std::vector<std::uint8_t> out(2 * block + veldo::kernel_slack);
  std::size_t at = 0;
  veldo::TextCarry carry;
  for (auto _ : state) {
    std::memcpy(in.data(), text.data() + at, block);
    if (kernel != nullptr) {
      const auto filtered = kernel->filter(in.data(), block, carry, out.data());
      benchmark::DoNotOptimize(filtered);
    } else {
      std::memcpy(out.data(), in.data(), block);
    }
    benchmark::ClobberMemory();
    at = at + 2 * block <= text.size() ? at + block : 0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(block));
}

// One in-memory text as the input file, with writes thrown away.
void use_memory_file(const std::string& text) {
  veldo::testing::reset_fake().files["memory"].data = text;
  veldo::testing::fake().out.discard = true;
}

void block_path(benchmark::State& state, const BlockKernel* kernel, bool crlf) {
  const std::string& text = corpus(16 << 20, crlf, false);
  use_memory_file(text);
  for (auto _ : state) {
    veldo::RawInput in("memory", veldo::testing::fake_calls());
    veldo::RawOutput out(1, veldo::testing::fake_calls());
    // No writer thread: this measures the conversion alone.
    veldo::filter_blocks(in, out, *kernel, veldo::default_block,
                         std::string::npos);
    out.flush();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void byte_loop(benchmark::State& state) {
  const std::string& text = corpus(16 << 20, true, false);
  use_memory_file(text);
  for (auto _ : state) {
    veldo::RawInput in("memory", veldo::testing::fake_calls());
    veldo::RawOutput out(1, veldo::testing::fake_calls());
    std::vector<std::uint8_t> buf(veldo::default_block);
    veldo::TextReader reader(in, buf.data(), buf.size(), false);
    veldo::TextWriter writer(out);
    veldo::filter_bytes(reader, writer);
    out.flush();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

using veldo_bench::add_with_spread;

int register_all() {
  for (const BlockKernel& k : veldo::available_kernels()) {
    const std::string name = k.name;
    add_with_spread("kernel_crlf/" + name, kernel, &k, true, false);
    add_with_spread("kernel_lf/" + name, kernel, &k, false, false);
    add_with_spread("kernel_dense/" + name, kernel, &k, true, true);
    add_with_spread("block_path_crlf/" + name, block_path, &k, true);
    add_with_spread("block_path_lf/" + name, block_path, &k, false);
  }
  add_with_spread("kernel_crlf/copy", kernel, nullptr, true, false);
  add_with_spread("kernel_lf/copy", kernel, nullptr, false, false);
  add_with_spread("kernel_dense/copy", kernel, nullptr, true, true);
  add_with_spread("byte_loop_crlf", byte_loop);
  return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
