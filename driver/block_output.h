// Where the block path's converted blocks go: out, on this thread, or,
// once the writer is started, through a second thread that writes while
// the next blocks are read and converted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "driver/raw_stream.h"

namespace veldo {

// How much a slot's output buffer holds for a block of b bytes:
// per_byte * b + extra.
struct OutputRoom {
  std::size_t per_byte;
  std::size_t extra;
  std::size_t for_block(std::size_t b) const { return per_byte * b + extra; }
};

// A block's buffers: the bytes read (after one byte kept for a held lead)
// and room for the text made of them.
struct Slot {
  // Buffers for blocks of up to block bytes; false when they cannot be had.
  bool take(const SystemCalls& calls, std::size_t block, OutputRoom room);
  ByteBuffer in;
  ByteBuffer out;
  const std::uint8_t* data = nullptr;  // what to write, in in or out
  std::size_t size = 0;
};

class BlockOutput {
 public:
  // Takes the first slot for blocks of up to block bytes, or of fewer when
  // memory is short: block() tells how many. ok() is false when not even
  // a one-byte block can be had.
  BlockOutput(RawOutput& out, std::size_t block, OutputRoom room);
  ~BlockOutput() { finish(); }
  BlockOutput(const BlockOutput&) = delete;
  BlockOutput& operator=(const BlockOutput&) = delete;

  bool ok() const { return block_ > 0; }
  std::size_t block() const { return block_; }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // Bytes written on this thread, before any writer started.
  std::uint64_t written_here() const { return handed_; }

  // From here on, a second thread writes. Tried once: it stays on this
  // thread on one processor, when no thread or no memory for the ring can
  // be had, and for a terminal, which is flushed from this thread before
  // each read.
  void start_writer();

  // A slot that is free to fill.
  Slot& next();

  // Writes the slot next() gave.
  void submit();

  // Waits until everything submitted is written; out is the caller's again.
  void finish();

 private:
  // Slots in turn. On a shared host either thread may lose its processor
  // for a while; eight slots let the other go on meanwhile (faster than
  // four in side-by-side runs) and cost about 1 MiB more on CR LF text,
  // 2 MiB on LF text, where the copies with CRs are touched too.
  static constexpr std::uint32_t ring = 8;

  static void write_loop(void* self);
  void write_here();

  RawOutput& out_;
  std::size_t block_;
  OutputRoom room_;
  Slot slots_[ring];
  bool tried_ = false;
  void* writer_ = nullptr;  // the writer thread, once started
  std::uint64_t handed_ = 0;
  std::atomic<bool> failed_{false};
  // Blocks handed over and blocks written; a slot with no text after the
  // last block tells the writer to stop.
  std::atomic<std::uint32_t> submitted_{0};
  std::atomic<std::uint32_t> written_{0};
};

}  // namespace veldo
