// A text in memory as the byte loop's input, read in pieces of chosen
// sizes, and a string as its output: the reference needs no system calls.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace veldo::testing {

struct MemoryInput {
  std::string data;
  // Sizes of successive reads, the last one repeating; empty: as asked.
  std::vector<std::size_t> pieces;
  std::size_t offset = 0;
  std::size_t reads = 0;

  std::size_t read(std::uint8_t* buf, std::size_t count) {
    if (!pieces.empty()) {
      count = std::min(count, pieces[std::min(reads, pieces.size() - 1)]);
    }
    ++reads;
    const std::size_t n = std::min(count, data.size() - offset);
    std::memcpy(buf, data.data() + offset, n);
    offset += n;
    return n;
  }
};

struct StringOutput {
  std::string bytes;
  void put_byte(std::uint8_t b) { bytes.push_back(static_cast<char>(b)); }
  bool failed() const { return false; }
};

}  // namespace veldo::testing
