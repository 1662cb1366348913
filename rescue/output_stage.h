// The output of a big conversion, hashed and written on a thread of its
// own: the source's digest and its decoding on the worker's thread, the
// output's digest and its writes on this one, so that one file's work
// takes two processors where they are.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/raw_stream.h"
#include "rescue/sha256.h"

namespace veldo::rescue {

class OutputStage {
 public:
  // Buffers of room bytes each go to out, and into sha, in the order
  // given. Throws std::bad_alloc or std::system_error when no memory or
  // no thread can be had.
  OutputStage(RawOutput& out, Sha256& sha, std::size_t room);
  ~OutputStage();
  OutputStage(const OutputStage&) = delete;
  OutputStage& operator=(const OutputStage&) = delete;

  // A buffer to fill, once one is free.
  std::uint8_t* take();
  // The buffer take() gave holds n bytes: it goes out.
  void give(std::size_t n);
  // Waits until all given is out; false when a write failed.
  bool finish();
  // Whether a write failed: what is given after goes nowhere.
  bool failed();

 private:
  static constexpr int slots = 4;
  void run();

  RawOutput& out_;
  Sha256& sha_;
  std::vector<std::uint8_t> buffers_[slots];
  std::size_t sizes_[slots] = {};
  std::mutex lock_;
  std::condition_variable changed_;
  int first_ = 0;  // the oldest buffer given, not yet out
  int given_ = 0;  // buffers given and not yet out
  bool ending_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace veldo::rescue
