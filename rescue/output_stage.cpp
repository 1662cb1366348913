/*
 * Passes filled buffers from the producing thread to a second one that hashes and writes them,
 * through a ring of slots under one mutex. The producer alternates take and give, then calls
 * finish, which waits for the ring to empty. The destructor lets the writer drain what was given
 * before it joins.
 */
#include "rescue/output_stage.h"

namespace veldo::rescue {

OutputStage::OutputStage(RawOutput& out, Sha256& sha, std::size_t room)
    : out_(out), sha_(sha) {
  for (std::vector<std::uint8_t>& b : buffers_) b.resize(room);
  thread_ = std::thread(&OutputStage::run, this);
}

OutputStage::~OutputStage() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::uint8_t* OutputStage::take() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return given_ < slots; });
  // With first_ 3 and given_ 2 this is slot (3 + 2) % 4 = 1. The writer raises first_ as it lowers
  // given_, so give finds the same slot.
  return buffers_[(first_ + given_) % slots].data();
}

void OutputStage::give(std::size_t n) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    sizes_[(first_ + given_) % slots] = n;
    ++given_;
  }
  changed_.notify_all();
}

bool OutputStage::finish() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return given_ == 0; });
  return !failed_;
}

bool OutputStage::failed() {
  std::lock_guard<std::mutex> hold(lock_);
  return failed_;
}

void OutputStage::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return given_ > 0 || ending_; });
    if (given_ == 0) return;
    const int slot = first_;
    const bool skip = failed_;
    // Slow work runs unlocked; the slot still counts in given_, so take cannot hand it out.
    hold.unlock();
    if (!skip) {
      sha_.update(buffers_[slot].data(), sizes_[slot]);
      out_.put_bytes(buffers_[slot].data(), sizes_[slot]);
    }
    const bool failed = out_.failed();
    hold.lock();
    failed_ = failed_ || failed;
    first_ = (first_ + 1) % slots;
    --given_;
    changed_.notify_all();
  }
}

}  // namespace veldo::rescue
