// A stage of a big file's work on a thread of its own: buffers filled on
// the worker's thread and handed to it in order, each taken by one call.
// The worker reads and decodes; one stage hashes the source, another
// hashes and writes the output, so that one file's work takes the
// processors there are.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veldo::rescue {

class Stage {
 public:
  // What the stage does with n bytes at p: false when it failed, and then
  // it is given no more. Throws std::bad_alloc or std::system_error when
  // no memory or no thread can be had.
  using Take = std::function<bool(const std::uint8_t* p, std::size_t n)>;
  Stage(Take take, std::size_t room);
  ~Stage();
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // A buffer to fill, once one is free.
  std::uint8_t* take();
  // The buffer take() gave holds n bytes: it goes out.
  void give(std::size_t n);
  // Waits until all given is taken; false when the stage failed.
  bool finish();
  // Whether the stage failed: what is given after goes nowhere.
  bool failed();

 private:
  static constexpr int slots = 4;
  void run();

  Take take_;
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
