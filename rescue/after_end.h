// The text a Shift JIS file holds after its end mark, kept beside its
// output: decoded as the text before the mark is, from the first byte
// after the mark that is not padding (end_padding: Ctrl-Z or NUL) to the
// last such byte. Padding before and after it is no loss, and is left
// out; padding between its bytes is text, and kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "driver/raw_stream.h"
#include "driver/system.h"
#include "rescue/sha256.h"
#include "utf8/decode.h"

namespace veldo::rescue {

class AfterEnd {
 public:
  explicit AfterEnd(const SystemCalls& calls) : calls_(calls) {}

  // Takes the next n bytes after the mark, which stand at input offset
  // offset. The first that is text makes the output, by make (a file
  // descriptor, or -1 and errno). false and errno when that or a write
  // failed.
  bool take(const std::uint8_t* p, std::size_t n, std::uint64_t offset,
            const std::function<int()>& make);
  // Writes out what the decoder holds; false and errno on a failure.
  bool finish();

  // Whether there was text, and so an output.
  bool kept() const { return out_ != nullptr; }
  int fd() const { return fd_; }
  // The input bytes kept: from the first byte of text to the last.
  std::uint64_t text_bytes() const { return text_bytes_; }
  const utf8::Tally& tally() const { return decoder_.tally(); }
  // The SHA-256 of what was written; empty when it could not be had.
  std::string digest() { return sha_.hex(); }

 private:
  bool decode(const std::uint8_t* p, std::size_t n, std::uint64_t offset);
  bool flush_padding();

  // A run of one padding byte, held until text follows it.
  struct Padding {
    std::uint8_t byte;
    std::uint64_t count;
    std::uint64_t offset;
  };

  const SystemCalls& calls_;
  utf8::Decoder decoder_{calls_};
  Sha256 sha_;
  int fd_ = -1;
  std::unique_ptr<RawOutput> out_;
  std::vector<std::uint8_t> decoded_;
  std::vector<Padding> padding_;
  std::uint64_t text_bytes_ = 0;
};

}  // namespace veldo::rescue
