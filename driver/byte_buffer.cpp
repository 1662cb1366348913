/*
 * Allocates and releases through one SystemCalls, kept in calls_ only once an allocation succeeds.
 */
#include "driver/byte_buffer.h"

#include "driver/system.h"

namespace veldo {

bool ByteBuffer::take(const SystemCalls& calls, std::size_t size) {
  give_back();
  data_ = calls.allocate(size);
  if (data_ == nullptr) return false;
  calls_ = &calls;
  size_ = size;
  return true;
}

void ByteBuffer::take_up_to(const SystemCalls& calls, std::size_t size) {
  // Size 5 tries 5, then 2, then settles for own_.
  for (; size > 1; size /= 2) {
    if (take(calls, size)) return;
  }
  data_ = &own_;
  size_ = 1;
}

void ByteBuffer::give_back() {
  // Null after a failed take() or an earlier give_back(), so nothing is released twice.
  if (calls_ != nullptr) calls_->release(data_);
  calls_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace veldo
