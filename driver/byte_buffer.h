// The buffer policy of the streams and the block path: memory taken
// through the platform's calls, left uninitialised, and less of it when
// less can be had.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veldo {

struct SystemCalls;

// A byte buffer left uninitialised, so that a small input touches only the
// pages it uses. Empty until it takes its memory.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() { give_back(); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Exactly size bytes (size > 0) in place of what it held; false, and
  // empty, when they cannot be had.
  bool take(const SystemCalls& calls, std::size_t size);
  // The largest of size, size / 2, size / 4 ... bytes that can be had; at
  // worst the one byte it holds itself.
  void take_up_to(const SystemCalls& calls, std::size_t size);
  void give_back();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }

 private:
  const SystemCalls* calls_ = nullptr;  // of data_, unless it is &own_
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint8_t own_ = 0;
};

}  // namespace veldo
