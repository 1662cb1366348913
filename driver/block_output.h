// Where the block path's converted blocks go: out, on this thread, or,
// once the writer is started, through a second thread that writes while
// the next blocks are read and converted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "driver/kernels/kernels.h"
#include "driver/raw_stream.h"

namespace veldo {

// Where a slot's bytes lie, for blocks of up to b bytes. What a block
// becomes is written from the room's start, and the text read lies after
// it, far enough on that what is written never overtakes what is still to
// be read: a form writes at most per_byte bytes for each byte read (veldo's
// DOS text two, the kernel's copy with CRs, kernels.h), and at most
// kernel_slack / 2 more. A block with no bare LF touches only the text's
// pages.
struct SlotLayout {
  std::size_t per_byte;
  // The ring's blocks, as many times the first slot's as memory allows.
  std::size_t ring_growth;
  // The ring's slots, a power of two (the counts of blocks wrap) and at
  // most max_ring_slots.
  std::uint32_t ring_slots;
  constexpr std::size_t text_at(std::size_t b) const {
    return (per_byte - 1) * (b + 1) + kernel_slack + 1;
  }
  constexpr std::size_t room(std::size_t b) const {
    return text_at(b) + b + 1 + kernel_slack;
  }
};

// The most slots a ring has.
inline constexpr std::uint32_t max_ring_slots = 16;

// veldo's own: the kernel's copy with CRs. On a shared host either thread
// may lose its processor for a while, and a wake-up may take milliseconds:
// the ring holds about 3 ms of writing (8 slots of 512 KiB), so the other
// thread goes on meanwhile.
inline constexpr SlotLayout dos_layout{2, 4, 8};
static_assert(dos_layout.ring_slots <= max_ring_slots);
constexpr std::size_t slot_room(std::size_t block) {
  return dos_layout.room(block);
}

struct Slot;

// Work a form leaves to the thread that writes a slot: done there, just
// before the slot is written, slot by slot in the order they were filled.
class SlotWork {
 public:
  virtual void complete(Slot& slot) = 0;

 protected:
  ~SlotWork() = default;
};

// One block's room, and what of it is to be written.
struct Slot {
  // Room for blocks of up to block bytes; false when it cannot be had.
  bool take(const SystemCalls& calls, std::size_t block, SlotLayout layout);
  void give_back();
  // Where a read puts the block: after one byte kept for a waiting lead.
  std::uint8_t* text() { return room.data() + layout.text_at(block) + 1; }
  // Where the kernel copies it with CRs put in, and a form writes.
  std::uint8_t* copy() { return room.data(); }

  ByteBuffer room;
  SlotLayout layout = dos_layout;
  std::size_t block = 0;               // the most bytes one read brings
  const std::uint8_t* data = nullptr;  // what to write, in the room
  std::size_t size = 0;
  // A slot of the ring handed out while the writer thread is awake, which
  // either thread may write: a form may leave work in it (for the writer
  // thread, as a rule), when the writer keeps up: ahead is how many blocks
  // still waited to be written when the slot was handed out.
  bool shared = false;
  std::uint32_t ahead = 0;
  SlotWork* work = nullptr;  // to be done before the slot is written
};

// A count that one thread waits on while the other advances it: the
// waiting thread spins a while, then sleeps until the count moves. It never
// yields its processor to the thread it waits for: each would hand its
// processor to the other in turn, and the two would share one for good.
class HandOffCount {
 public:
  std::uint32_t get() const { return value_.load(std::memory_order_acquire); }
  void set(std::uint32_t v) { value_.store(v); }
  // One more; wakes a thread that sleeps on this count.
  void advance();
  // Whether the count moved from old within a short spin.
  bool spin_for_change(std::uint32_t old) const;
  // Returns once the count is no longer old.
  void sleep_for_change(std::uint32_t old) const;
  void await_change(std::uint32_t old) const {
    if (!spin_for_change(old)) sleep_for_change(old);
  }

 private:
  std::atomic<std::uint32_t> value_{0};
  mutable std::atomic<int> sleepers_{0};
};

// What a stretch of writing took: the bytes written, the time it lasted
// and the processor time the threads used together meanwhile; and whether
// the two ran on one processor (at most of the blocks handed over, the
// writer last ran where the reading thread ran).
struct Stretch {
  std::uint64_t bytes = 0;
  std::uint64_t wall_ns = 0;
  std::uint64_t cpu_ns = 0;
  bool one_processor = false;
};

// Whether the reading thread writes the blocks itself for a while, the
// writer thread left asleep. Two threads that find one processor between
// them, the other taken by another program, take turns on it, each turn a
// wake-up: one thread alone is faster then. Two threads on processors of
// their own are not, even when other programs take half of each. Which way
// is faster is found by trying it: while the threads run on processors
// apart, or use more than one together, they go on so; else the next
// stretch is written the other way and the faster way kept for a few
// stretches, before the other is tried again. A way that loses its trial
// is tried half as often each time.
class WritingWay {
 public:
  bool alone() const { return alone_; }
  // Takes the stretch just written, and chooses the next one's way.
  void stretch_done(const Stretch& stretch);

  // A stretch is this many of the ring's blocks: in veldo's, 16 MiB,
  // about 10 ms.
  static constexpr std::uint32_t stretch_blocks = 32;
  // The stretches the faster way is kept for after a trial, the first
  // time and at most.
  static constexpr int kept = 4;
  static constexpr int kept_at_most = 16;

 private:
  bool alone_ = false;
  bool trying_ = false;  // the stretch written is the way's trial
  int left_ = 0;         // stretches before the other way is tried
  int hold_ = kept;      // what left_ is after the next trial
  int apart_ = 0;        // stretches in a row the threads ran apart
  // Bytes per nanosecond each way wrote when last measured, [alone_].
  double rate_[2] = {0, 0};
};

class BlockOutput {
 public:
  // Takes the first slot for blocks of up to block bytes, or of fewer when
  // memory is short. ok() is false when not even a one-byte block can be
  // had.
  BlockOutput(RawOutput& out, std::size_t block,
              SlotLayout layout = dos_layout);
  ~BlockOutput() { finish(); }
  BlockOutput(const BlockOutput&) = delete;
  BlockOutput& operator=(const BlockOutput&) = delete;

  bool ok() const { return alone_.block > 0; }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // Bytes written on this thread, before any writer started.
  std::uint64_t written_alone() const { return written_alone_; }

  // From here on, a second thread writes, through a ring of slots for
  // blocks ring_growth times the first slot's where memory allows (of the
  // first slot's size else). Asked once: it stays on this thread on one
  // processor, when no thread or no memory for the ring can be had, and
  // for a terminal, which is flushed from this thread before each read.
  void start_writer();

  // A slot that is free to fill, with room for slot.block bytes. When the
  // ring is full and the writer does not come (its processor taken by
  // another program, or it is slow to wake), this thread writes the oldest
  // block itself: the two threads never wait on each other with a block
  // ready and a processor free.
  Slot& next();

  // Writes the slot next() gave: hands it to the writer thread, or, while
  // the way chosen (WritingWay) is alone, writes it here.
  void submit();

  // Waits until everything submitted is written; out is the caller's again.
  void finish();

  // Slots in turn, the layout's ring_slots of them, of ring_growth first
  // blocks each where memory allows.
  std::uint32_t ring() const { return layout_.ring_slots; }

 private:
  // What take_turn() found.
  enum class Turn { wrote, none, busy, stop };

  static void write_loop(void* self);
  void write_here();
  void write_slot(Slot& slot);
  // Writes the oldest block handed over; when the other thread is writing
  // one, waits until its turn ends instead.
  Turn take_turn();
  bool take_ring(std::size_t block);
  void give_back_ring();
  // Ends a stretch when it is long enough, and puts the writer to sleep or
  // wakes it as the way chosen for the next one says.
  void measure();
  void set_alone(bool alone);

  RawOutput& out_;
  SlotLayout layout_;
  Slot alone_;  // the one slot while this thread writes
  Slot slots_[max_ring_slots];
  bool tried_ = false;
  void* writer_ = nullptr;  // the writer thread, once started
  std::uint64_t written_alone_ = 0;
  std::atomic<bool> failed_{false};
  // Blocks handed over and blocks written; a slot with no text after the
  // last block tells the writer to stop. Either thread writes the blocks,
  // in turn and in order: whichever holds writing_. turns_ counts the
  // turns taken, for the other thread to wait on.
  HandOffCount submitted_;
  HandOffCount written_;
  std::atomic<bool> writing_{false};
  HandOffCount turns_;
  // While writer_rests_, the writer thread sleeps until wakes_ moves.
  std::atomic<bool> writer_rests_{false};
  HandOffCount wakes_;
  // The bytes written, and the writer thread's processor time as it read
  // it after its last turn: each thread reads its own time exactly, where
  // the process's clock adds the other threads' only at a scheduler tick.
  std::atomic<std::uint64_t> written_bytes_{0};
  std::atomic<std::uint64_t> writer_cpu_ns_{0};
  std::atomic<int> writer_processor_{-1};  // where it ran then
  // Of the blocks handed over in the stretch, those handed over on the
  // processor where the writer had last run.
  std::uint32_t handed_over_ = 0;
  std::uint32_t handed_beside_ = 0;
  WritingWay way_;
  // When the stretch began: the bytes written, the time, the processor
  // time of both threads.
  Stretch stretch_start_;
  // What the reading thread's and the writer's processor times add up to.
  std::uint64_t cpu_ns(const Clocks& here) const;
};

// A stretch of veldo's ring, as WritingWay and the README give it.
static_assert(WritingWay::stretch_blocks * dos_layout.ring_growth *
                  default_block ==
              std::size_t{16} << 20);

// What the buffers touch at most, whatever the text: the ring (the first
// slot is given back when the writer starts) and the output's buffer. With
// the program's own pages, about 1 MiB, a run stays under 12 MiB.
static_assert(dos_layout.ring_slots *
                      slot_room(dos_layout.ring_growth * default_block) +
                  slot_room(default_block) + default_block <=
              std::size_t{10} << 20);

}  // namespace veldo
