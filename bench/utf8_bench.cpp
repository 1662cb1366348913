// Throughput of veldo-utf8's decoder over the corpus generator's text, a
// block at a time as the block path gives it (the file's bytes as they
// are), beside a plain copy of the same blocks:
// the floor that any pass over the text stands on.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "corpus.h"
#include "driver/kernels/kernels.h"
#include "driver/raw_stream.h"
#include "driver/system.h"
#include "utf8/decode.h"
#include "utf8/to_utf8.h"

namespace {

// A plain copy of the blocks; then the decoder with a code writer, or
// (kernel null) a byte at a time by the definition; or in_slot, each block
// copied where a read puts it in veldo-utf8's slot and decoded to the
// slot's start, as the program decodes it.
void utf8_pass(benchmark::State& state, bool crlf, bool copy,
               const veldo::utf8::CodeKernel* kernel, bool in_slot) {
  std::string text = veldo_bench::make_corpus(16 << 20, crlf);
  auto* const bytes = reinterpret_cast<std::uint8_t*>(text.data());
  const std::size_t block = veldo::default_block;
  std::vector<std::uint8_t> out(veldo::utf8::output_bound(block));
  if (in_slot) {
    constexpr veldo::SlotLayout layout = veldo::utf8::utf8_layout;
    std::vector<std::uint8_t> slot(layout.room(block));
    std::uint8_t* const at_text = slot.data() + layout.text_at(block);
    for (auto _ : state) {
      veldo::utf8::Decoder decoder(veldo::system_calls(), *kernel);
      for (std::size_t at = 0; at < text.size(); at += block) {
        const std::size_t n = std::min(block, text.size() - at);
        std::memcpy(at_text, bytes + at, n);
        decoder.raw(at_text, n, at, slot.data());
        benchmark::ClobberMemory();
      }
      decoder.finish(slot.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    return;
  }
  for (auto _ : state) {
    veldo::utf8::Decoder decoder(
        veldo::system_calls(),
        kernel != nullptr ? *kernel : veldo::utf8::best_code_kernel());
    for (std::size_t at = 0; at < text.size(); at += block) {
      const std::size_t n = std::min(block, text.size() - at);
      if (copy) {
        std::memcpy(out.data(), bytes + at, n);
      } else if (kernel != nullptr) {
        decoder.raw(bytes + at, n, at, out.data());
      } else {
        decoder.raw_bytewise(bytes + at, n, at, out.data());
      }
      benchmark::ClobberMemory();
    }
    decoder.finish(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

int register_all() {
  for (const bool crlf : {true, false}) {
    const std::string text = crlf ? "_crlf" : "_lf";
    benchmark::RegisterBenchmark(("utf8_copy" + text).c_str(), utf8_pass, crlf,
                                 true, nullptr, false);
    for (const veldo::utf8::CodeKernel& k : veldo::utf8::code_kernels()) {
      benchmark::RegisterBenchmark(
          ("utf8_decode" + text + "/" + k.name).c_str(), utf8_pass, crlf, false,
          &k, false);
      benchmark::RegisterBenchmark(
          ("utf8_decode_in_slot" + text + "/" + k.name).c_str(), utf8_pass,
          crlf, false, &k, true);
    }
  }
  benchmark::RegisterBenchmark("utf8_decode_crlf/bytewise", utf8_pass, true,
                               false, nullptr, false);
  return 0;
}

const int registered = register_all();

}  // namespace
