#include "utf8/to_utf8.h"

#include <iterator>

#include "driver/block_output.h"
#include "utf8/decode.h"
#include "utf8/report.h"
#include "utf8/texts.h"

namespace veldo::utf8 {

namespace {

// The file's text, read as CP932 on the reading thread: the block path
// hands it each block's bytes as they are, up to the first Ctrl-Z, and the
// writer thread, when it runs, only writes what was decoded.
class Utf8Text final : public TextForm {
 public:
  explicit Utf8Text(Decoder& decoder) : decoder_(decoder) {}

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
  Decoder& decoder_;
};

void put_report_line(void* err, const char* text, std::size_t size) {
  static_cast<RawOutput*>(err)->put_bytes(
      reinterpret_cast<const std::uint8_t*>(text), size);
}

int convert(RawInput& in, RawOutput& out) { return convert_to_utf8(in, out); }

}  // namespace

void convert_to_utf8(RawInput& in, RawOutput& out, Decoder& decoder,
                     std::size_t block, std::size_t writer_after) {
  Utf8Text form(decoder);
  filter_blocks(in, out, form, best_kernel(), block, writer_after);
}

int convert_to_utf8(RawInput& in, RawOutput& out, std::size_t block,
                    std::size_t writer_after) {
  Decoder decoder(in.calls());
  convert_to_utf8(in, out, decoder, block, writer_after);
  const Tally& tally = decoder.tally();
  if (tally.marks() == 0 && tally.gaiji().count == 0) return status_ok;
  out.flush();  // the text first, then what was marked in it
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
