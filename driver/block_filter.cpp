// The block path. On the raw bytes of a file, what the byte loop and the
// text streams do together comes to this:
//  - the input ends at the first 0x1A;
//  - an LF with no CR before it gains one; every other byte is kept (a CR
//    LF is joined on input and split again on output);
//  - a byte starts a pair when it is a lead byte and is not itself the
//    partner of the byte before; a pair 0x86 / 0x87 plus trail byte may be
//    converted, in place, since codes keep their length;
//  - the output closes with 0x1A, twice when the input ends on a lead byte
//    still waiting for its partner.
// Pairing on raw bytes equals pairing on delivered ones: CR and LF are
// neither lead nor trail bytes, and a lead byte takes whatever follows.
//
// A kernel (driver/kernels/) does the part that touches every byte: it
// classifies 64 bytes at a time into bit masks, finds pairs, bare LFs and
// conversions with a few word operations per 64 bytes, and copies a block
// that has bare LFs out with the CRs put in. A block with none goes out
// from the buffer it was read into.
//
// Once the input runs past a few blocks, a second thread writes the finished
// blocks while the next ones are read and converted: writing to a file
// costs about as much as reading and converting, so the two overlap.

#include <atomic>
#include <cstring>
#include <vector>

#if VELDO_WRITER_THREAD
#include <thread>
#endif

#include "convert/convert.h"
#include "driver/filter.h"

namespace veldo {

namespace {

// What one block leaves for the next.
struct Carry {
  TextCarry text;     // partner and CR state at the block's end
  bool held = false;  // a lead 0x86 / 0x87 ended the block unpaired
  std::uint8_t held_byte = 0;
};

// A block's buffers: the bytes read (after one byte kept for a held lead)
// and room for the block with a CR before every bare LF.
struct Slot {
  explicit Slot(std::size_t block)
      : in(block + 1 + kernel_slack), out(2 * block + 2 + kernel_slack) {}
  ByteBuffer in;
  ByteBuffer out;
  const std::uint8_t* data = nullptr;  // what to write, in in or out
  std::size_t size = 0;
};

// Filters the n bytes read into slot.in[1..] and points slot.data at the
// text to write. Returns whether the input ended here at a 0x1A.
bool convert_block(Slot& slot, std::size_t n, Carry& carry,
                   const BlockKernel& kernel) {
  std::uint8_t* s = slot.in.data() + 1;
  std::size_t len = n;
  if (carry.held) {
    *--s = carry.held_byte;
    ++len;
    carry.text.partner = false;  // the held lead starts a pair
    carry.held = false;
  }
  const void* end_mark = std::memchr(s, 0x1A, len);
  const bool cut = end_mark != nullptr;
  if (cut) len = static_cast<const std::uint8_t*>(end_mark) - s;

  const FilteredBlock text = kernel.filter(s, len, carry.text, slot.out.data());
  slot.data = text.copied ? slot.out.data() : s;
  slot.size = text.size;
  // A lead that starts a pair at the end of the block waits for the next
  // one, unless the input ends here: its partner decides whether it
  // converts. It is the last byte of the text either way.
  if (!cut && carry.text.partner && is_convertible_lead(s[len - 1])) {
    carry.held = true;
    carry.held_byte = s[len - 1];
    --slot.size;
  }
  return cut;
}

// Hands converted blocks to the output: at once for the first block, and
// through a writer thread once there is more.
class BlockOutput {
 public:
  BlockOutput(OutputText& out, std::size_t block, std::size_t writer_after)
      : out_(out), block_(block), writer_after_(writer_after) {
    slots_.emplace_back(block);
  }
  ~BlockOutput() { finish(); }

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // A slot that is free to fill.
  Slot& next();

  // Writes the slot next() gave.
  void submit();

  // Waits until everything submitted is written; out is the caller's again.
  void finish();

 private:
  OutputText& out_;
  std::size_t block_;
  std::size_t writer_after_;
  std::size_t handed_ = 0;  // bytes written before the writer started
  std::vector<Slot> slots_;
  std::atomic<bool> failed_{false};

  // Writes slot 0 on this thread; a terminal sees it at once.
  void write_here() {
    out_.put_bytes(slots_[0].data, slots_[0].size);
    if (out_.interactive()) out_.flush();
    failed_ = out_.failed();
    handed_ += slots_[0].size;
  }
#if VELDO_WRITER_THREAD
  // Slots in turn. On a shared host either thread may lose its processor
  // for a while; eight slots let the other go on meanwhile (faster than
  // four in side-by-side runs) and cost about 1 MiB more on CR LF text,
  // 2 MiB on LF text, where the copies with CRs are touched too.
  static constexpr std::uint32_t ring = 8;
  void write_loop();
  std::thread writer_;
  // Blocks handed over and blocks written; a slot with no text after the
  // last block tells the writer to stop.
  std::atomic<std::uint32_t> submitted_{0};
  std::atomic<std::uint32_t> written_{0};
#endif
};

#if VELDO_WRITER_THREAD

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
  a.wait(old, std::memory_order_acquire);
}

Slot& BlockOutput::next() {
  if (!writer_.joinable()) {
    // Not for a terminal: it is flushed from this thread before each read.
    if (handed_ <= writer_after_ || out_.interactive()) return slots_[0];
    // The input goes on: from here on, write in parallel.
    while (slots_.size() < ring) slots_.emplace_back(block_);
    out_.flush();
    written_.store(submitted_.load());
    writer_ = std::thread(&BlockOutput::write_loop, this);
  }
  const std::uint32_t s = submitted_.load(std::memory_order_relaxed);
  for (std::uint32_t w;
       s - (w = written_.load(std::memory_order_acquire)) >= ring;) {
    await_change(written_, w);
  }
  return slots_[s % ring];
}

void BlockOutput::submit() {
  if (!writer_.joinable()) {
    write_here();
    submitted_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  submitted_.fetch_add(1, std::memory_order_release);
  submitted_.notify_one();
}

void BlockOutput::write_loop() {
  for (std::uint32_t w = written_.load();; ++w) {
    for (std::uint32_t s;
         (s = submitted_.load(std::memory_order_acquire)) == w;) {
      await_change(submitted_, s);
    }
    Slot& slot = slots_[w % ring];
    if (slot.data == nullptr) return;      // finish()
    out_.put_bytes(slot.data, slot.size);  // out is this thread's meanwhile
    if (out_.failed()) failed_ = true;
    written_.store(w + 1, std::memory_order_release);
    written_.notify_one();
  }
}

void BlockOutput::finish() {
  if (!writer_.joinable()) return;
  next().data = nullptr;
  submit();
  writer_.join();
}

#else

Slot& BlockOutput::next() { return slots_[0]; }

void BlockOutput::submit() { write_here(); }

void BlockOutput::finish() {}

#endif

}  // namespace

void filter_blocks(InputText& in, OutputText& out, const BlockKernel& kernel,
                   std::size_t block, std::size_t writer_after) {
  Carry carry;
  {
    BlockOutput output(out, block, writer_after);
    while (!output.failed()) {
      Slot& slot = output.next();
      const std::size_t n = in.read_raw(slot.in.data() + 1, block);
      if (n == 0) break;
      const bool cut = convert_block(slot, n, carry, kernel);
      output.submit();
      if (cut) {
        in.stop();
        break;
      }
    }
  }
  if (out.failed()) return;
  if (carry.held) {
    out.put_bytes(&carry.held_byte, 1);
    carry.text.partner = true;  // its partner is the end of input
  }
  out.put(0x1A);
  if (carry.text.partner) out.put(0x1A);
}

}  // namespace veldo
