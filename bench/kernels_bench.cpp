// Throughput of the block kernels and of the whole block path on
// in-memory text, per kernel, over the corpus generator's text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corpus.h"
#include "driver/block_filter.h"
#include "driver/filter.h"
#include "tests/support/fake_system.h"

namespace {

using veldo::BlockKernel;

// One block as read() leaves it, then the kernel over it: the copy stands
// in for the read and puts the codes back that the kernel converted.
void kernel(benchmark::State& state, const BlockKernel* kernel, bool crlf,
            bool dense) {
  const std::string text =
      veldo_bench::make_corpus(veldo::default_block, crlf, 1, dense);
  std::vector<std::uint8_t> block(text.size() + veldo::kernel_slack);
  std::vector<std::uint8_t> out(2 * text.size() + veldo::kernel_slack);
  for (auto _ : state) {
    std::memcpy(block.data(), text.data(), text.size());
    veldo::TextCarry carry;
    const auto filtered =
        kernel->filter(block.data(), text.size(), carry, out.data());
    benchmark::DoNotOptimize(filtered);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// One in-memory text as the input file, with writes thrown away.
void use_memory_file(const std::string& text) {
  veldo::testing::reset_fake().files["memory"].data = text;
  veldo::testing::fake().out.discard = true;
}

void block_path(benchmark::State& state, const BlockKernel* kernel, bool crlf) {
  const std::string text = veldo_bench::make_corpus(16 << 20, crlf);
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
  const std::string text = veldo_bench::make_corpus(16 << 20, true);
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

// With --benchmark_repetitions, the lowest and highest figures beside the
// median and mean.
template <class... Args>
void add(const std::string& name, Args... args) {
  benchmark::RegisterBenchmark(name.c_str(), args...)
      ->ComputeStatistics("min",
                          [](const std::vector<double>& v) {
                            return *std::min_element(v.begin(), v.end());
                          })
      ->ComputeStatistics("max", [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
      });
}

int register_all() {
  for (const BlockKernel& k : veldo::available_kernels()) {
    const std::string name = k.name;
    add("kernel_crlf/" + name, kernel, &k, true, false);
    add("kernel_lf/" + name, kernel, &k, false, false);
    add("kernel_dense/" + name, kernel, &k, true, true);
    add("block_path_crlf/" + name, block_path, &k, true);
    add("block_path_lf/" + name, block_path, &k, false);
  }
  add("byte_loop_crlf", byte_loop);
  return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
