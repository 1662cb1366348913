#include "driver/block_output.h"

#include "driver/kernels/kernels.h"

namespace veldo {

namespace {

// Waits until a no longer holds old. A block takes some tens of
// microseconds each way, so each side spins first: sleeping at every
// hand-off lets the scheduler put both threads on one core.
void await_change(const std::atomic<std::uint32_t>& a, std::uint32_t old) {
  for (int i = 0; i < (1 << 10); ++i) {
    if (a.load(std::memory_order_acquire) != old) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
#if VELDO_WRITER_THREAD
  a.wait(old, std::memory_order_acquire);
#else
  // Only a writer thread waits this long, and this build starts none.
  while (a.load(std::memory_order_acquire) == old) {
  }
#endif
}

}  // namespace

bool Slot::take(const SystemCalls& calls, std::size_t block, OutputRoom room) {
  if (in.take(calls, block + 1 + kernel_slack) &&
      out.take(calls, room.for_block(block))) {
    return true;
  }
  in.give_back();
  out.give_back();
  return false;
}

BlockOutput::BlockOutput(RawOutput& out, std::size_t block, OutputRoom room)
    : out_(out), block_(block), room_(room) {
  // Memory is short: smaller blocks give the same text, more slowly.
  while (block_ > 0 && !slots_[0].take(out_.calls(), block_, room_))
    block_ /= 2;
}

void BlockOutput::write_here() {
  Slot& slot = slots_[0];
  out_.put_bytes(slot.data, slot.size);
  if (out_.watched()) out_.flush();  // a terminal sees it at once
  failed_ = out_.failed();
  handed_ += slot.size;
}

void BlockOutput::start_writer() {
  if (tried_) return;
  tried_ = true;
  // On one processor the two threads would only take turns.
  if (out_.watched() || out_.calls().processors() < 2) return;
  std::uint32_t taken = 1;
  while (taken < ring && slots_[taken].take(out_.calls(), block_, room_))
    ++taken;
  if (taken == ring) {
    out_.flush();
    written_.store(submitted_.load());
    writer_ = out_.calls().start_thread(&BlockOutput::write_loop, this);
  }
  if (writer_ == nullptr) {
    for (std::uint32_t i = 1; i < taken; ++i) {
      slots_[i].in.give_back();
      slots_[i].out.give_back();
    }
  }
}

Slot& BlockOutput::next() {
  if (writer_ == nullptr) return slots_[0];
  const std::uint32_t s = submitted_.load(std::memory_order_relaxed);
  for (std::uint32_t w;
       s - (w = written_.load(std::memory_order_acquire)) >= ring;) {
    await_change(written_, w);
  }
  return slots_[s % ring];
}

void BlockOutput::submit() {
  if (writer_ == nullptr) {
    write_here();
    submitted_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  submitted_.fetch_add(1, std::memory_order_release);
#if VELDO_WRITER_THREAD
  submitted_.notify_one();
#endif
}

void BlockOutput::write_loop(void* self) {
  auto& o = *static_cast<BlockOutput*>(self);
  for (std::uint32_t w = o.written_.load();; ++w) {
    for (std::uint32_t s;
         (s = o.submitted_.load(std::memory_order_acquire)) == w;) {
      await_change(o.submitted_, s);
    }
    Slot& slot = o.slots_[w % ring];
    if (slot.data == nullptr) return;        // finish()
    o.out_.put_bytes(slot.data, slot.size);  // out is this thread's meanwhile
    if (o.out_.failed()) o.failed_ = true;
    o.written_.store(w + 1, std::memory_order_release);
#if VELDO_WRITER_THREAD
    o.written_.notify_one();
#endif
  }
}

void BlockOutput::finish() {
  if (writer_ == nullptr) return;
  next().data = nullptr;
  submit();
  out_.calls().join_thread(writer_);
  writer_ = nullptr;
}

}  // namespace veldo
