// Throughput of the block kernels and of the whole block path on
// in-memory text, per kernel, over the corpus generator's text.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "corpus.h"
#include "driver/filter.h"

namespace {

using veldo::BlockKernel;

// One block as read() leaves it, then the kernel over it: the copy stands
// in for the read and puts the codes back that the kernel converted.
void kernel(benchmark::State& state, const BlockKernel* kernel, bool crlf) {
  const std::string text = veldo_bench::make_corpus(veldo::default_block, crlf);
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

// The file calls over one in-memory text, with writes thrown away.
const std::string* memory_text = nullptr;
std::size_t memory_offset = 0;

const veldo::SystemCalls memory_calls{
    [](const char*) {
      memory_offset = 0;
      return 3;
    },
    [](int, void* buf, std::size_t count) -> ssize_t {
      const std::size_t n =
          std::min(count, memory_text->size() - memory_offset);
      std::memcpy(buf, memory_text->data() + memory_offset, n);
      memory_offset += n;
      return static_cast<ssize_t>(n);
    },
    [](int, const void*, std::size_t count) -> ssize_t {
      return static_cast<ssize_t>(count);
    },
    [](int) { return 0; },
    [](int fd, struct stat* st) {
      *st = {};
      st->st_mode = fd == 3 ? S_IFREG : S_IFIFO;
      return 0;
    },
    [](std::size_t size) -> std::uint8_t* {
      return new (std::nothrow) std::uint8_t[size];
    },
    [](std::uint8_t* p) { delete[] p; },
    [](void (*)(void*), void*) -> void* { return nullptr; },
    [](void*) {}};

void block_path(benchmark::State& state, const BlockKernel* kernel, bool crlf) {
  const std::string text = veldo_bench::make_corpus(16 << 20, crlf);
  memory_text = &text;
  for (auto _ : state) {
    veldo::InputText in("memory", memory_calls);
    veldo::OutputText out(1, memory_calls);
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
  memory_text = &text;
  for (auto _ : state) {
    veldo::InputText in("memory", memory_calls);
    veldo::OutputText out(1, memory_calls);
    veldo::filter_bytes(in, out);
    out.flush();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

int register_all() {
  for (const BlockKernel& k : veldo::available_kernels()) {
    benchmark::RegisterBenchmark((std::string("kernel_crlf/") + k.name).c_str(),
                                 kernel, &k, true);
    benchmark::RegisterBenchmark((std::string("kernel_lf/") + k.name).c_str(),
                                 kernel, &k, false);
    benchmark::RegisterBenchmark(
        (std::string("block_path_crlf/") + k.name).c_str(), block_path, &k,
        true);
    benchmark::RegisterBenchmark(
        (std::string("block_path_lf/") + k.name).c_str(), block_path, &k,
        false);
  }
  benchmark::RegisterBenchmark("byte_loop_crlf", byte_loop);
  return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
