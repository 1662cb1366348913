#include "rescue/after_end.h"

#include <algorithm>
#include <cerrno>

#include "driver/filter.h"

namespace veldo::rescue {

namespace {

// Bytes decoded in one call: the decoder's output for it fits its buffer.
constexpr std::size_t piece = 16 * 1024;

// Runs of padding held at most, Ctrl-Z and NUL taking turns: past them,
// those held are kept as text, so that memory stays bounded.
constexpr std::size_t held_runs = 4096;

}  // namespace

bool AfterEnd::decode(const std::uint8_t* p, std::size_t n,
                      std::uint64_t offset) {
  for (std::size_t done = 0; done < n;) {
    const std::size_t k = std::min(piece, n - done);
    const std::uint8_t* end =
        decoder_.raw(p + done, k, offset + done, decoded_.data());
    const auto written = static_cast<std::size_t>(end - decoded_.data());
    sha_.update(decoded_.data(), written);
    out_->put_bytes(decoded_.data(), written);
    if (out_->failed()) {
      errno = out_->write_errno();
      return false;
    }
    done += k;
    text_bytes_ += k;
  }
  return true;
}

// The padding held is text after all: text follows it.
bool AfterEnd::flush_padding() {
  std::uint8_t fill[piece];
  for (const Padding& run : padding_) {
    std::fill(fill, fill + piece, run.byte);
    for (std::uint64_t done = 0; done < run.count;) {
      const auto k = static_cast<std::size_t>(
          std::min<std::uint64_t>(piece, run.count - done));
      if (!decode(fill, k, run.offset + done)) return false;
      done += k;
    }
  }
  padding_.clear();
  return true;
}

bool AfterEnd::take(const std::uint8_t* p, std::size_t n, std::uint64_t offset,
                    const std::function<int()>& make) {
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    if (end_padding(p[i])) {
      while (j < n && p[j] == p[i]) ++j;
      if (kept()) {  // before the text, padding is left out at once
        if (!padding_.empty() && padding_.back().byte == p[i] &&
            padding_.back().offset + padding_.back().count == offset + i) {
          padding_.back().count += j - i;
        } else if (padding_.size() < held_runs) {
          padding_.push_back({p[i], j - i, offset + i});
        } else if (!flush_padding() || !decode(p + i, j - i, offset + i)) {
          return false;  // (kept as text: more is kept, never less)
        }
      }
    } else {
      while (j < n && !end_padding(p[j])) ++j;
      if (!kept()) {
        fd_ = make();
        if (fd_ < 0) return false;
        decoded_.resize(utf8::output_bound(piece));
        out_ = std::make_unique<RawOutput>(fd_, calls_, 0);
      }
      if (!flush_padding() || !decode(p + i, j - i, offset + i)) return false;
    }
    i = j;
  }
  return true;
}

bool AfterEnd::finish() {
  if (!kept()) return true;
  const std::uint8_t* end = decoder_.finish(decoded_.data());
  const auto written = static_cast<std::size_t>(end - decoded_.data());
  sha_.update(decoded_.data(), written);
  out_->put_bytes(decoded_.data(), written);
  out_->flush();
  if (out_->failed()) {
    errno = out_->write_errno();
    return false;
  }
  return true;
}

}  // namespace veldo::rescue
