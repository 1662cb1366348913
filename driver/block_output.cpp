#include "driver/block_output.h"

#include <algorithm>
#include <bit>

#if VELDO_WRITER_THREAD && defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#endif

namespace veldo {

namespace {

#if VELDO_WRITER_THREAD && defined(__linux__)
// The futex calls themselves: the library's wait yields the processor a
// few times before it sleeps.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void sleep_while(const std::atomic<std::uint32_t>& a, std::uint32_t old) {
  syscall(SYS_futex, &a, FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
}

void wake(std::atomic<std::uint32_t>& a) {
  syscall(SYS_futex, &a, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
#elif VELDO_WRITER_THREAD
void sleep_while(const std::atomic<std::uint32_t>& a, std::uint32_t old) {
  a.wait(old, std::memory_order_acquire);
}

void wake(std::atomic<std::uint32_t>& a) { a.notify_all(); }
#else
// Only a writer thread sleeps, and this build starts none.
void sleep_while(const std::atomic<std::uint32_t>&, std::uint32_t) {}
void wake(std::atomic<std::uint32_t>&) {}
#endif

}  // namespace

void HandOffCount::advance() {
  value_.fetch_add(1);  // seen before sleepers_ is read: see sleep_for_change
  if (sleepers_.load() > 0) wake(value_);
}

bool HandOffCount::spin_for_change(std::uint32_t old) const {
  // A block takes some tens of microseconds each way: a short spin
  // catches most hand-offs without a sleep and a wake-up.
  for (int i = 0; i < (1 << 10); ++i) {
    if (value_.load(std::memory_order_acquire) != old) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return false;
}

void HandOffCount::sleep_for_change(std::uint32_t old) const {
  // Either advance() reads sleepers_ after it is counted and wakes this
  // thread, or this thread reads the new value after counting itself.
  sleepers_.fetch_add(1);
  while (value_.load() == old) sleep_while(value_, old);
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void WritingWay::stretch_done(const Stretch& stretch) {
  rate_[alone_] = stretch.wall_ns == 0
                      ? 0
                      : static_cast<double>(stretch.bytes) /
                            static_cast<double>(stretch.wall_ns);
  // Together on processors apart, or on more than a processor and a
  // quarter: the second thread has a processor to itself. A way's back-off
  // ends once that has held for a while, not at one such stretch.
  if (!alone_ && (!stretch.one_processor ||
                  stretch.cpu_ns >= stretch.wall_ns + stretch.wall_ns / 4)) {
    if (trying_) left_ = hold_;
    trying_ = false;
    if (++apart_ >= kept_at_most) hold_ = kept;
    return;
  }
  apart_ = 0;
  if (trying_) {
    trying_ = false;
    const bool was_alone = alone_;
    alone_ = rate_[true] > rate_[false];  // together, when it is a tie
    left_ = hold_;
    hold_ = alone_ == was_alone ? kept : std::min(2 * hold_, kept_at_most);
  } else if (left_ > 1) {
    --left_;
  } else {
    alone_ = !alone_;
    trying_ = true;
  }
}

bool Slot::take(const SystemCalls& calls, std::size_t block_size,
                SlotLayout slot_layout) {
  layout = slot_layout;
  block = room.take(calls, layout.room(block_size)) ? block_size : 0;
  return block > 0;
}

void Slot::give_back() {
  room.give_back();
  block = 0;
  shared = false;
}

BlockOutput::BlockOutput(RawOutput& out, std::size_t block, SlotLayout layout)
    : out_(out), layout_(layout) {
  layout_.ring_slots =
      std::min(std::bit_floor(layout_.ring_slots | 1u), max_ring_slots);
  // Memory is short: smaller blocks give the same text, more slowly.
  while (block > 0 && !alone_.take(out_.calls(), block, layout_)) block /= 2;
}

void BlockOutput::write_slot(Slot& slot) {
  if (slot.work != nullptr) {
    slot.work->complete(slot);
    slot.work = nullptr;
  }
  out_.put_bytes(slot.data, slot.size);
}

void BlockOutput::write_here() {
  write_slot(alone_);
  if (out_.watched()) out_.flush();  // a terminal sees it at once
  failed_ = out_.failed();
  written_alone_ += alone_.size;
}

bool BlockOutput::take_ring(std::size_t block) {
  for (std::uint32_t i = 0; i < ring(); ++i) {
    if (!slots_[i].take(out_.calls(), block, layout_)) {
      give_back_ring();
      return false;
    }
  }
  return true;
}

void BlockOutput::give_back_ring() {
  for (Slot& slot : slots_) slot.give_back();
}

void BlockOutput::start_writer() {
  if (tried_) return;
  tried_ = true;
  // On one processor the two threads would only take turns.
  if (out_.watched() || out_.calls().processors() < 2) return;
  if (!take_ring(layout_.ring_growth * alone_.block) &&
      !take_ring(alone_.block)) {
    return;
  }
  out_.flush();
  written_.set(submitted_.get());
  writer_ = out_.calls().start_thread(&BlockOutput::write_loop, this);
  if (writer_ == nullptr) {
    give_back_ring();
    return;
  }
  alone_.give_back();
  const Clocks now = out_.calls().clocks();
  stretch_start_ = {0, now.wall_ns, cpu_ns(now)};
}

std::uint64_t BlockOutput::cpu_ns(const Clocks& here) const {
  return here.cpu_ns + writer_cpu_ns_.load(std::memory_order_relaxed);
}

Slot& BlockOutput::next() {
  if (writer_ == nullptr) return alone_;
  const std::uint32_t s = submitted_.get();
  std::uint32_t w;
  while (s - (w = written_.get()) >= ring()) {
    if (!written_.spin_for_change(w)) take_turn();
  }
  Slot& slot = slots_[s % ring()];
  slot.shared = !writer_rests_.load(std::memory_order_relaxed);
  slot.ahead = s - w;
  return slot;
}

void BlockOutput::submit() {
  if (writer_ == nullptr) {
    write_here();
    submitted_.advance();
    return;
  }
  submitted_.advance();
  if (writer_rests_.load(std::memory_order_relaxed)) {
    // The writer may still be ending a turn begun before it slept.
    while (written_.get() != submitted_.get()) take_turn();
  } else {
    const int here = out_.calls().current_processor();
    ++handed_over_;
    if (here >= 0 &&
        here == writer_processor_.load(std::memory_order_relaxed)) {
      ++handed_beside_;
    }
  }
  measure();
}

void BlockOutput::measure() {
  const std::uint64_t bytes = written_bytes_.load(std::memory_order_relaxed);
  if (bytes - stretch_start_.bytes <
      WritingWay::stretch_blocks * slots_[0].block) {
    return;
  }
  const Clocks here = out_.calls().clocks();
  const Stretch now{bytes, here.wall_ns, cpu_ns(here)};
  way_.stretch_done(
      {now.bytes - stretch_start_.bytes, now.wall_ns - stretch_start_.wall_ns,
       now.cpu_ns - stretch_start_.cpu_ns, handed_beside_ * 2 > handed_over_});
  stretch_start_ = now;
  handed_over_ = 0;
  handed_beside_ = 0;
  set_alone(way_.alone());
}

void BlockOutput::set_alone(bool alone) {
  if (writer_rests_.load(std::memory_order_relaxed) == alone) return;
  writer_rests_.store(alone);
  if (!alone) wakes_.advance();
}

BlockOutput::Turn BlockOutput::take_turn() {
  const std::uint32_t turns = turns_.get();
  if (writing_.exchange(true, std::memory_order_acquire)) {
    turns_.await_change(turns);  // until the other thread's turn ends
    return Turn::busy;
  }
  const std::uint32_t w = written_.get();
  Turn turn = Turn::none;
  if (w != submitted_.get()) {
    Slot& slot = slots_[w % ring()];
    turn = slot.data == nullptr ? Turn::stop : Turn::wrote;
    if (turn == Turn::wrote) {
      write_slot(slot);  // out is the writing thread's
      if (out_.failed()) failed_ = true;
      written_bytes_.fetch_add(slot.size, std::memory_order_relaxed);
      written_.advance();
    }
  }
  writing_.store(false, std::memory_order_release);
  turns_.advance();
  return turn;
}

void BlockOutput::write_loop(void* self) {
  auto& o = *static_cast<BlockOutput*>(self);
  for (;;) {
    // Asleep while the reading thread writes alone: either it reads
    // writer_rests_ set after wakes_ moved, or wakes_ moves after it is read.
    const std::uint32_t wakes = o.wakes_.get();
    if (o.writer_rests_.load()) {
      o.wakes_.sleep_for_change(wakes);
      continue;
    }
    const std::uint32_t s = o.submitted_.get();
    if (s == o.written_.get()) {
      o.submitted_.await_change(s);
    } else {
      const Turn turn = o.take_turn();
      if (turn == Turn::stop) return;  // finish()
      if (turn == Turn::wrote) {
        const SystemCalls& calls = o.out_.calls();
        o.writer_cpu_ns_.store(calls.clocks().cpu_ns,
                               std::memory_order_relaxed);
        o.writer_processor_.store(calls.current_processor(),
                                  std::memory_order_relaxed);
      }
    }
  }
}

void BlockOutput::finish() {
  if (writer_ == nullptr) return;
  set_alone(false);       // the writer ends at the slot with no text
  next().data = nullptr;  // written slots hold no work
  submitted_.advance();
  out_.calls().join_thread(writer_);
  writer_ = nullptr;
}

}  // namespace veldo
