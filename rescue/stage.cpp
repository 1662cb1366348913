#include "rescue/stage.h"

#include <utility>

namespace veldo::rescue {

Stage::Stage(Take take, std::size_t room) : take_(std::move(take)) {
  for (std::vector<std::uint8_t>& b : buffers_) b.resize(room);
  thread_ = std::thread(&Stage::run, this);
}

Stage::~Stage() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::uint8_t* Stage::take() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return given_ < slots; });
  return buffers_[(first_ + given_) % slots].data();
}

void Stage::give(std::size_t n) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    sizes_[(first_ + given_) % slots] = n;
    ++given_;
  }
  changed_.notify_all();
}

bool Stage::finish() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return given_ == 0; });
  return !failed_;
}

bool Stage::failed() {
  std::lock_guard<std::mutex> hold(lock_);
  return failed_;
}

void Stage::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return given_ > 0 || ending_; });
    if (given_ == 0) return;
    const int slot = first_;
    const bool skip = failed_;
    hold.unlock();
    const bool failed = !skip && !take_(buffers_[slot].data(), sizes_[slot]);
    hold.lock();
    failed_ = failed_ || failed;
    first_ = (first_ + 1) % slots;
    --given_;
    changed_.notify_all();
  }
}

}  // namespace veldo::rescue
