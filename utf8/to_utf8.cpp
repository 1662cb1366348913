#include "utf8/to_utf8.h"

#include <iterator>

#include "driver/block_output.h"
#include "utf8/decode.h"
#include "utf8/report.h"
#include "utf8/texts.h"

namespace veldo::utf8 {

namespace {

// The file's text, read as CP932: the block path hands it each block's
// bytes as they are, up to the first Ctrl-Z. Once the writer thread runs,
// a block is left to it whenever it keeps up (fewer than half the ring's
// blocks wait for it): this thread only passes over the block
// (Decoder::pass) and goes on with the next, and the writer decodes it
// into its slot just before writing it. Decoding costs about twice what
// cat's reading and writing cost: on one thread alone it could not come
// near cat's time (bench/README.md).
class Utf8Text final : public TextForm, private SlotWork {
 public:
  Utf8Text(Decoder& decoder, Decoder& writers)
      : decoder_(decoder), writers_(writers) {}

  // The decoded text goes to the slot's start, three bytes a byte at most;
  // 128 KiB blocks in the ring too, so that even a text of half-width
  // katakana, three bytes each, keeps the ring small.
  SlotLayout layout() const override {
    static_assert(max_utf8_per_byte == 3 &&
                  output_bound(default_block + 1) <=
                      max_utf8_per_byte * (default_block + 1) +
                          kernel_slack / 2);
    return {max_utf8_per_byte, 1};
  }

  bool takes_veldo_text() const override { return false; }

  void block(Slot& slot, const std::uint8_t* text, std::size_t n,
             std::uint64_t offset, const FilteredBlock&) override {
    std::uint8_t* const out = slot.copy();
    slot.data = out;
    if (slot.shared && slot.ahead < BlockOutput::ring / 2) {
      left_[left_in_++ % BlockOutput::ring] = {text, n, offset,
                                               decoder_.pass(text, n, offset)};
      slot.size = 0;
      slot.work = this;
      return;
    }
    slot.size =
        static_cast<std::size_t>(decoder_.raw(text, n, offset, out) - out);
  }

  void end(RawOutput& out, int, std::uint64_t, bool) override {
    std::uint8_t text[output_bound(0)];
    out.put_bytes(text, static_cast<std::size_t>(decoder_.finish(text) - text));
  }

  // Each byte the reader delivers, up to the first Ctrl-Z, at the input
  // offset of the byte that stands for it.
  void bytes(TextReader<RawInput>& in, RawOutput& out) override {
    std::uint8_t text[output_bound(1)];
    while (!out.failed()) {
      const std::uint64_t offset = in.consumed();
      const int c = in.get();
      if (c < 0) break;
      out.put_bytes(text, static_cast<std::size_t>(
                              decoder_.delivered(c, offset, text) - text));
    }
    end(out, -1, 0, false);
  }

 private:
  // A block left to the writer: slots are written in the order they were
  // filled, and at most a ring of them waits at once.
  struct Left {
    const std::uint8_t* text;
    std::size_t n;
    std::uint64_t offset;
    Decoder::Position from;
  };

  void complete(Slot& slot) override {
    const Left& left = left_[left_out_++ % BlockOutput::ring];
    writers_.stand_at(left.from);
    std::uint8_t* const out = slot.copy();
    slot.size = static_cast<std::size_t>(
        writers_.raw(left.text, left.n, left.offset, out) - out);
  }

  Decoder& decoder_;
  Decoder& writers_;  // the decoder of the blocks left to the writer
  Left left_[BlockOutput::ring] = {};
  std::uint32_t left_in_ = 0;   // this thread's
  std::uint32_t left_out_ = 0;  // the writing thread's
};

void put_report_line(void* err, const char* text, std::size_t size) {
  static_cast<RawOutput*>(err)->put_bytes(
      reinterpret_cast<const std::uint8_t*>(text), size);
}

int convert(RawInput& in, RawOutput& out) { return convert_to_utf8(in, out); }

}  // namespace

int convert_to_utf8(RawInput& in, RawOutput& out, std::size_t block,
                    std::size_t writer_after) {
  Decoder decoder(in.calls());
  Decoder writers(in.calls());
  Utf8Text form(decoder, writers);
  filter_blocks(in, out, form, best_kernel(), block, writer_after);
  decoder.add_marks(writers);
  const Tally& tally = decoder.tally();
  if (tally.marks() == 0 && tally.gaiji().count == 0) return status_ok;
  out.flush();  // the text first, then what was marked in it
  // A text not written whole has no report: it would tell of marks in
  // text the reader never had. The write error says what happened.
  if (out.failed()) return status_marked;
  RawOutput err(standard_error, in.calls(), message_buffer);
  write_report(tally, put_report_line, &err);
  err.flush();
  return decoder.marked() ? status_marked : status_ok;
}

const Command utf8_command = {usage_texts,
                              std::size(usage_texts),
                              open_error.c_str(),
                              false,
                              write_error.c_str(),
                              read_error.c_str(),
                              close_error.c_str(),
                              same_file_error.c_str(),
                              false,
                              convert};

}  // namespace veldo::utf8
