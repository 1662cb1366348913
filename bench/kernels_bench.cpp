// Throughput of the classify kernels and of the whole block path on
// in-memory text, per kernel.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/filter.h"

namespace {

using veldo::ChunkMasks;
using veldo::ClassifyKernel;

// Shift JIS-like text: mostly kana and kanji, some ASCII, a box piece or
// symbol in about one character of twenty, lines of 40 characters.
std::string make_text(std::size_t size, bool crlf) {
  static const unsigned char pieces[][2] = {
      {0x82, 0xA0}, {0x88, 0x9F}, {0x93, 0xFA}, {0x96, 0x7B}, {0x83, 0x41},
      {0x82, 0xCC}, {0x82, 0xF0}, {0x8C, 0x8E}, {0x90, 0x55}, {0x41, 0x42},
      {0x82, 0xC9}, {0x8E, 0x86}, {0x95, 0xB6}, {0x8F, 0x91}, {0x20, 0x31},
      {0x82, 0xB5}, {0x89, 0xEF}, {0x83, 0x8B}, {0x86, 0xA2}, {0x87, 0x90}};
  std::string text;
  unsigned state = 1;
  while (text.size() < size) {
    for (int i = 0; i < 40; ++i) {
      state = state * 1103515245 + 12345;
      const auto* p = pieces[(state >> 16) % 20];
      text += static_cast<char>(p[0]);
      text += static_cast<char>(p[1]);
    }
    text += crlf ? "\r\n" : "\n";
  }
  text.resize(size);
  return text;
}

void classify(benchmark::State& state, const ClassifyKernel* kernel) {
  const std::string text = make_text(128 * 1024, true);
  std::vector<ChunkMasks> chunks(text.size() / 64 + 1);
  for (auto _ : state) {
    kernel->classify(reinterpret_cast<const std::uint8_t*>(text.data()),
                     text.size(), chunks.data());
    benchmark::DoNotOptimize(chunks.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// The file calls over one in-memory text, with writes thrown away.
const std::string* memory_text = nullptr;
std::size_t memory_offset = 0;

const veldo::FileCalls memory_calls{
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
    }};

void block_path(benchmark::State& state, const ClassifyKernel* kernel,
                bool crlf) {
  const std::string text = make_text(16 << 20, crlf);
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
  const std::string text = make_text(16 << 20, true);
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
  for (const ClassifyKernel& k : veldo::available_kernels()) {
    benchmark::RegisterBenchmark((std::string("classify/") + k.name).c_str(),
                                 classify, &k);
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
