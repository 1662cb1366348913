// Fuzz target: veldo-utf8's decoder over text the fuzzer chooses, in calls
// it chooses. The definition a byte at a time over the text in one call
// gives the expected text and report; the fast path with each kernel over
// the chosen calls and in one, and the delivered form over the text with
// each CR LF joined, must give the same, each call within its output bound.
//
// Input: byte 0 = how many call lengths follow (low 3 bits), then the
// lengths (each 0 to 255), then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "utf8/decode.h"
#include "utf8/report.h"

namespace {

using veldo::utf8::Decoder;
using veldo::utf8::output_bound;

void append(void* context, const char* text, std::size_t size) {
  static_cast<std::string*>(context)->append(text, size);
}

std::string finish(Decoder& decoder, std::string text) {
  std::uint8_t tail[output_bound(0)];
  const std::uint8_t* end = decoder.finish(tail);
  text.append(reinterpret_cast<const char*>(tail), end - tail);
  text += '\0';
  veldo::utf8::write_report(decoder.tally(), append, &text);
  return text;
}

// The n bytes at p in a buffer of their own, so that a read past them is
// seen by AddressSanitizer.
std::string raw_calls(const std::uint8_t* p, std::size_t n,
                      const std::vector<std::size_t>& calls,
                      const veldo::utf8::CodeKernel* kernel) {
  const veldo::utf8::CodeKernel& code_kernel =
      kernel != nullptr ? *kernel : veldo::utf8::best_code_kernel();
  Decoder decoder(veldo::system_calls(), code_kernel);
  std::string text;
  std::size_t at = 0;
  for (std::size_t k = 0; at < n; ++k) {
    const std::size_t len =
        k < calls.size() ? std::min(calls[k], n - at) : n - at;
    std::vector<std::uint8_t> in(p + at, p + at + len);
    std::vector<std::uint8_t> out(output_bound(len));
    const std::uint8_t* end =
        kernel != nullptr
            ? decoder.raw(in.data(), len, at, out.data())
            : decoder.raw_bytewise(in.data(), len, at, out.data());
    if (end > out.data() + out.size()) std::abort();
    text.append(reinterpret_cast<const char*>(out.data()), end - out.data());
    at += len;
  }
  return finish(decoder, text);
}

std::string delivered(const std::uint8_t* p, std::size_t n) {
  Decoder decoder(veldo::system_calls());
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    const bool joined = p[i] == '\r' && i + 1 < n && p[i + 1] == '\n';
    std::uint8_t out[output_bound(1)];
    const std::uint8_t* end = decoder.delivered(joined ? '\n' : p[i], i, out);
    text.append(reinterpret_cast<const char*>(out), end - out);
    if (joined) ++i;
  }
  return finish(decoder, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  std::size_t pos = 0;
  const std::size_t count = data[pos++] & 7;
  std::vector<std::size_t> calls;
  for (std::size_t k = 0; k < count && pos < size; ++k) {
    calls.push_back(data[pos++]);
  }
  const std::uint8_t* text = data + pos;
  const std::size_t n = size - pos;
  const std::string expected = raw_calls(text, n, {}, nullptr);
  for (const veldo::utf8::CodeKernel& kernel : veldo::utf8::code_kernels()) {
    if (raw_calls(text, n, calls, &kernel) != expected) std::abort();
    if (raw_calls(text, n, {}, &kernel) != expected) std::abort();
  }
  if (delivered(text, n) != expected) std::abort();
  return 0;
}
