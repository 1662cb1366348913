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
// A kernel classifies 64 bytes at a time into bit masks; pairs, bare LFs
// and conversions are then found with a few word operations per 64 bytes.
// A block with no bare LF goes out from the buffer it was read into.
//
// Once the input runs past one block, a second thread writes the finished
// blocks while the next ones are read and converted: writing to a file
// costs about as much as reading and converting, so the two overlap.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#if VELDO_WRITER_THREAD
#include <thread>
#endif

#include "convert/convert.h"
#include "driver/filter.h"

namespace veldo {

namespace {

constexpr std::uint64_t even_bits = 0x5555555555555555;
constexpr std::uint64_t odd_bits = ~even_bits;

struct Partners {
  std::uint64_t mask;  // bytes that are the partner of the byte before
  bool next;           // so is the first byte of the next chunk
};

// Within a run of lead bytes that follows a byte that is no lead (or a
// partner), the bytes alternate: start, partner, start ... and the byte
// after the run is a partner when the run is odd. Adding each run's first
// bit to the lead mask, for the runs that begin on an even bit, clears
// those runs and leaves the odd-begun ones: the two kinds then get their
// partners from the odd and the even bits respectively.
Partners find_partners(std::uint64_t lead, bool first_is_partner) {
  const std::uint64_t p0 = first_is_partner ? 1 : 0;
  lead &= ~p0;  // a partner begins no run
  const std::uint64_t run_starts = lead & ~(lead << 1);
  const std::uint64_t sum = lead + (run_starts & even_bits);
  const std::uint64_t even_runs = lead & ~sum;
  const std::uint64_t odd_runs = lead & sum;
  return {((even_runs << 1) & odd_bits) | ((odd_runs << 1) & even_bits) | p0,
          (odd_runs >> 63) != 0};
}

// Copies 64 bytes, whatever part of them is wanted: fixed-size copies
// cost less than the mispredicted loop exits of copies sized to each line.
// The slots keep room for them past the end of the block: a copy starts
// at the block's end at the latest.
constexpr std::size_t copy_slack = 128;
void copy64(std::uint8_t* dst, const std::uint8_t* src) {
  std::memcpy(dst, src, 64);
}

// What one block leaves for the next.
struct Carry {
  bool partner = false;   // the next block's first byte is a partner
  bool after_cr = false;  // the byte before the next block is a CR
  bool held = false;      // a lead 0x86 / 0x87 ended the block unpaired
  std::uint8_t held_byte = 0;
};

// A block's buffers: the bytes read (after one byte kept for a held lead),
// the bare LFs found in them, one mask per 64 bytes, and room for the
// block with a CR before every bare LF.
struct Slot {
  explicit Slot(std::size_t block)
      : in(block + 1 + copy_slack),
        out(2 * block + 2 + copy_slack),
        bare(std::make_unique_for_overwrite<std::uint64_t[]>(block / 64 + 2)) {}
  ByteBuffer in;
  ByteBuffer out;
  std::unique_ptr<std::uint64_t[]> bare;
  const std::uint8_t* text = nullptr;  // the converted block in in
  std::size_t length = 0;
  bool has_bare = false;               // some bare mask is not 0
  bool ready = false;                  // data and size are set
  const std::uint8_t* data = nullptr;  // what to write
  std::size_t size = 0;
};

// Converts the n bytes read into slot.in[1..], in place, and notes where
// the bare LFs are. Returns whether the input ended here at a 0x1A.
//
// Built twice where the loader can choose: the 64-byte copies and the bit
// scans gain from AVX2 and BMI.
#if VELDO_X86_KERNELS && defined(__GNUC__) && defined(__linux__)
__attribute__((target_clones("avx2", "default")))
#endif
bool convert_block(Slot& slot, std::size_t n, Carry& carry,
                   const ClassifyKernel& kernel, ChunkMasks* chunks) {
  std::uint8_t* s = slot.in.data() + 1;
  std::size_t len = n;
  if (carry.held) {
    *--s = carry.held_byte;
    ++len;
    carry.partner = false;  // the held lead starts a pair
    carry.held = false;
  }
  const void* end_mark = std::memchr(s, 0x1A, len);
  const bool cut = end_mark != nullptr;
  if (cut) len = static_cast<const std::uint8_t*>(end_mark) - s;

  kernel.classify(s, len, chunks);
  // Kept in locals: the stores into s could otherwise alias them.
  bool partner = carry.partner;
  bool after_cr = carry.after_cr;
  bool held = false;
  std::uint64_t any_bare = 0;
  for (std::size_t base = 0; base < len; base += 64) {
    const ChunkMasks m = chunks[base / 64];
    const Partners p = find_partners(m.lead, partner);
    partner = base + 64 <= len ? p.next : (p.mask >> (len - base) & 1);

    std::uint64_t hits = m.convertible & ~p.mask;
    if (base + 64 >= len && (hits >> (len - 1 - base) & 1) != 0) {
      // The last byte starts a pair whose partner is still to be read, or
      // is the end of input.
      hits &= ~(std::uint64_t{1} << (len - 1 - base));
      held = !cut;
    }
    for (; hits != 0; hits &= hits - 1) {
      const std::size_t i = base + std::countr_zero(hits);
      const std::uint16_t code = converted_codes[s[i] & 1][s[i + 1]];
      // Stores either way: no branch to mispredict on text thick with
      // codes that do not convert.
      s[i] = code != 0 ? static_cast<std::uint8_t>(code >> 8) : s[i];
      s[i + 1] = code != 0 ? static_cast<std::uint8_t>(code) : s[i + 1];
    }

    const std::uint64_t cr_before = m.cr << 1 | (after_cr ? 1 : 0);
    after_cr = (m.cr >> 63) != 0;
    const std::uint64_t bare = m.lf & ~cr_before;
    slot.bare[base / 64] = bare;
    any_bare |= bare;
  }
  carry.partner = partner;
  carry.after_cr = after_cr;
  carry.held = held;
  if (held) {
    carry.held_byte = s[len - 1];  // it goes out with the next block
  } else if (len > 0) {
    carry.after_cr = s[len - 1] == '\r';
  }
  slot.text = s;
  slot.length = held ? len - 1 : len;
  slot.has_bare = any_bare != 0;
  slot.ready = false;
  return cut;
}

// Points slot.data at the text to write: the block as converted, or, when
// it has bare LFs, a copy with a CR before each. With a writer thread the
// two threads take turns at it, block by block: it is about what tips the
// balance between them.
#if VELDO_X86_KERNELS && defined(__GNUC__) && defined(__linux__)
__attribute__((target_clones("avx2", "default")))
#endif
void add_crs(Slot& slot) {
  const std::uint8_t* const s = slot.text;
  const std::size_t len = slot.length;
  slot.ready = true;
  if (!slot.has_bare) {
    slot.data = s;
    slot.size = len;
    return;
  }
  std::uint8_t* o = nullptr;  // where the text goes from the first bare LF
  for (std::size_t base = 0; base < len; base += 64) {
    std::uint64_t bare = slot.bare[base / 64];
    if (o == nullptr) {
      if (bare == 0) continue;
      o = slot.out.data();
      std::memcpy(o, s, base);
      o += base;
    }
    // Most chunks hold one or two line ends: those two steps take no
    // branch (with no LF left, a step copies up to the chunk's end and adds
    // no CR); a loop takes any more.
    const std::size_t end = std::min(base + 64, len);
    if (bare == 0) {
      copy64(o, s + base);
      o += end - base;
      continue;
    }
    std::size_t from = base;
    for (int step = 0; step < 2; ++step) {
      const std::size_t i = std::min(base + std::countr_zero(bare), end);
      copy64(o, s + from);
      o += i - from;
      *o = '\r';
      o += bare != 0 ? 1 : 0;
      from = i;
      bare &= bare - 1;
    }
    for (; bare != 0; bare &= bare - 1) {
      const std::size_t i = base + std::countr_zero(bare);
      copy64(o, s + from);
      o += i - from;
      *o++ = '\r';
      from = i;
    }
    copy64(o, s + from);
    o += end - from;
  }
  slot.data = slot.out.data();
  slot.size = static_cast<std::size_t>(o - slot.out.data());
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
    add_crs(slots_[0]);
    out_.put_bytes(slots_[0].data, slots_[0].size);
    if (out_.interactive()) out_.flush();
    failed_ = out_.failed();
    handed_ += slots_[0].size;
  }
#if VELDO_WRITER_THREAD
  static constexpr std::uint32_t ring = 4;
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
  Slot& slot = slots_[submitted_.load(std::memory_order_relaxed) % ring];
  if (slot.text != nullptr &&
      submitted_.load(std::memory_order_relaxed) % 2 != 0) {
    add_crs(slot);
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
    if (slot.text == nullptr) return;  // finish()
    if (!slot.ready) add_crs(slot);
    out_.put_bytes(slot.data, slot.size);  // out is this thread's meanwhile
    if (out_.failed()) failed_ = true;
    written_.store(w + 1, std::memory_order_release);
    written_.notify_one();
  }
}

void BlockOutput::finish() {
  if (!writer_.joinable()) return;
  next().text = nullptr;
  submit();
  writer_.join();
}

#else

Slot& BlockOutput::next() { return slots_[0]; }

void BlockOutput::submit() { write_here(); }

void BlockOutput::finish() {}

#endif

}  // namespace

void filter_blocks(InputText& in, OutputText& out, const ClassifyKernel& kernel,
                   std::size_t block, std::size_t writer_after) {
  const auto chunks =
      std::make_unique_for_overwrite<ChunkMasks[]>(block / 64 + 2);
  Carry carry;
  {
    BlockOutput output(out, block, writer_after);
    while (!output.failed()) {
      Slot& slot = output.next();
      const std::size_t n = in.read_raw(slot.in.data() + 1, block);
      if (n == 0) break;
      const bool cut = convert_block(slot, n, carry, kernel, chunks.get());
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
    carry.partner = true;  // its partner is the end of input
  }
  out.put(0x1A);
  if (carry.partner) out.put(0x1A);
}

}  // namespace veldo
