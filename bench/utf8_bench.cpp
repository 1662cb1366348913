// Throughput of veldo-utf8's decoder over the corpus generator's text, a
// block at a time as the block path gives it, beside a plain copy of the
// same blocks: the floor that any pass over the text stands on.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "corpus.h"
#include "driver/raw_stream.h"
#include "driver/system.h"
#include "utf8/decode.h"

namespace {

enum class Pass { copy, decode, decode_bytewise };

void utf8_pass(benchmark::State& state, bool crlf, Pass pass) {
  const std::string text = veldo_bench::make_corpus(16 << 20, crlf);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t block = veldo::default_block;
  std::vector<std::uint8_t> out(veldo::utf8::output_bound(block));
  for (auto _ : state) {
    veldo::utf8::Decoder decoder(veldo::system_calls());
    for (std::size_t at = 0; at < text.size(); at += block) {
      const std::size_t n = std::min(block, text.size() - at);
      if (pass == Pass::copy) {
        std::memcpy(out.data(), bytes + at, n);
      } else if (pass == Pass::decode) {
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

BENCHMARK_CAPTURE(utf8_pass, copy_crlf, true, Pass::copy);
BENCHMARK_CAPTURE(utf8_pass, decode_crlf, true, Pass::decode);
BENCHMARK_CAPTURE(utf8_pass, decode_bytewise_crlf, true, Pass::decode_bytewise);
BENCHMARK_CAPTURE(utf8_pass, copy_lf, false, Pass::copy);
BENCHMARK_CAPTURE(utf8_pass, decode_lf, false, Pass::decode);

}  // namespace
