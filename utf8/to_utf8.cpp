#include "utf8/to_utf8.h"

#include <iterator>

#include "driver/block_output.h"
#include "driver/filter.h"
#include "utf8/decode.h"
#include "utf8/report.h"
#include "utf8/texts.h"

namespace veldo::utf8 {

namespace {

// The byte loop's reader, telling the input offset of each byte it
// delivers. The loop reads at most one byte ahead of what it writes (a
// lead's partner), so the places of the last two are kept.
class PlacedReader {
 public:
  explicit PlacedReader(TextReader<RawInput>& in) : in_(in) {}
  int get() {
    places_[delivered_++ % 2] = in_.consumed();
    return in_.get();
  }
  // The input offset of the k-th byte delivered (from 0).
  std::uint64_t place(std::uint64_t k) const { return places_[k % 2]; }

 private:
  TextReader<RawInput>& in_;
  std::uint64_t places_[2] = {};
  std::uint64_t delivered_ = 0;
};

// The byte loop's writer: each byte the loop writes, before the DOS
// output rule, decoded. The text ends at the first Ctrl-Z the loop writes.
class DecodingWriter {
 public:
  DecodingWriter(const PlacedReader& in, Decoder& decoder, RawOutput& out)
      : in_(in), decoder_(decoder), out_(out) {}
  void put(int c) {
    if (ended_) return;
    std::uint8_t text[output_bound(1)];
    std::uint8_t* end;
    if (c == ctrl_z) {
      ended_ = true;
      end = decoder_.finish(text);
    } else {
      end = decoder_.delivered(c, in_.place(written_++), text);
    }
    out_.put_bytes(text, static_cast<std::size_t>(end - text));
  }
  bool failed() const { return out_.failed(); }

 private:
  const PlacedReader& in_;
  Decoder& decoder_;
  RawOutput& out_;
  std::uint64_t written_ = 0;
  bool ended_ = false;
};

// Once the writer thread runs, a block is left to it whenever it keeps up
// (fewer than half the ring's blocks wait for it): this thread only passes
// over the block (Decoder::pass) and goes on with the next, and the writer
// decodes it into its slot just before writing it. Decoding costs more than
// anything else here, so the two threads share it, each as much as it has
// time for: the writer also writes the whole text, which costs more on
// some outputs than on others.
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

  bool takes_dos_copy() const override { return false; }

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

  void end(RawOutput& out, int lead, std::uint64_t lead_offset, bool) override {
    std::uint8_t text[output_bound(1) + output_bound(0)];
    std::uint8_t* end = text;
    if (lead >= 0) {
      const std::uint8_t byte = static_cast<std::uint8_t>(lead);
      end = decoder_.raw(&byte, 1, lead_offset, end);
    }
    end = decoder_.finish(end);
    out.put_bytes(text, static_cast<std::size_t>(end - text));
  }

  void bytes(TextReader<RawInput>& in, RawOutput& out) override {
    PlacedReader placed(in);
    DecodingWriter writer(placed, decoder_, out);
    filter_bytes(placed, writer);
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

void convert_to_utf8(RawInput& in, RawOutput& out, Tally& marks,
                     const BlockKernel& kernel, std::size_t block,
                     std::size_t writer_after) {
  Decoder decoder(in.calls());
  Decoder writers(in.calls());
  Utf8Text form(decoder, writers);
  filter_blocks(in, out, form, kernel, block, writer_after);
  marks.add_all(decoder.tally());
  marks.add_all(writers.tally());
}

int convert_to_utf8(RawInput& in, RawOutput& out, const BlockKernel& kernel,
                    std::size_t block, std::size_t writer_after) {
  Tally marks(in.calls());
  convert_to_utf8(in, out, marks, kernel, block, writer_after);
  if (marks.marks() == 0) return status_ok;
  out.flush();  // the text first, then what was marked in it
  RawOutput err(standard_error, in.calls(), message_buffer);
  write_report(marks, put_report_line, &err);
  err.flush();
  return status_marked;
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
