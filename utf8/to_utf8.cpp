#include "utf8/to_utf8.h"

#include <bit>
#include <cerrno>
#include <iterator>

#include "driver/block_output.h"
#include "utf8/decode.h"
#include "utf8/detect.h"
#include "utf8/report.h"
#include "utf8/texts.h"

namespace veldo::utf8 {

namespace {

constexpr std::uint32_t ring = utf8_layout.ring_slots;
static_assert(ring <= max_ring_slots && std::has_single_bit(ring));
// Whatever the text, the buffers stay within 10 MiB: the ring, the
// output's buffer and the input's.
static_assert(ring * utf8_layout.room(default_block) + 2 * default_block <=
              std::size_t{10} << 20);

// A block is left to the writer only while fewer than this many blocks
// wait for it. The blocks in flight then stay few, and their text and what
// it becomes, about 1 MiB, stay in the two processors' caches; the rest of
// the ring covers the writer's stalls on a shared host. Left while fewer
// than half the ring's blocks waited (up to 8 in flight, 2.5 MiB), a run
// on two cores took about 5% longer, on a Zen 4 with 1 MiB of cache a
// core; fewer than 2 or 4 gained less than 3 (bench/README.md).
constexpr std::uint32_t left_while_behind = 3;
static_assert(left_while_behind < ring);

// The file's text, read as CP932: the block path hands it each block's
// bytes as they are, up to the first Ctrl-Z. Once the writer thread runs,
// a block is left to it whenever it keeps up (fewer than
// left_while_behind blocks wait for it): this thread only passes over the
// block (Decoder::pass) and goes on with the next, and the writer decodes
// it into its slot just before writing it. Decoding costs about twice what
// cat's reading and writing cost: on one thread alone it could not come
// near cat's time (bench/README.md).
class Utf8Text final : public TextForm, private SlotWork {
 public:
  Utf8Text(Decoder& decoder, Decoder& writers)
      : decoder_(decoder), writers_(writers) {}

  SlotLayout layout() const override {
    static_assert(max_utf8_per_byte == 3 &&
                  output_bound(default_block + 1) <=
                      max_utf8_per_byte * (default_block + 1) +
                          kernel_slack / 2);
    return utf8_layout;
  }

  bool takes_veldo_text() const override { return false; }

  void block(Slot& slot, const std::uint8_t* text, std::size_t n,
             std::uint64_t offset, const FilteredBlock&) override {
    std::uint8_t* const out = slot.copy();
    slot.data = out;
    if (slot.shared && slot.ahead < left_while_behind) {
      left_[left_in_++ % ring] = {text, n, offset,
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
    const Left& left = left_[left_out_++ % ring];
    writers_.stand_at(left.from);
    std::uint8_t* const out = slot.copy();
    slot.size = static_cast<std::size_t>(
        writers_.raw(left.text, left.n, left.offset, out) - out);
  }

  Decoder& decoder_;
  Decoder& writers_;  // the decoder of the blocks left to the writer
  Left left_[ring] = {};
  std::uint32_t left_in_ = 0;   // this thread's
  std::uint32_t left_out_ = 0;  // the writing thread's
};

void put_report_line(void* err, const char* text, std::size_t size) {
  static_cast<RawOutput*>(err)->put_bytes(
      reinterpret_cast<const std::uint8_t*>(text), size);
}

// The message that refuses a file, on standard error.
struct Refusal {
  RawOutput& err;
  void put(int c) { err.put_byte(static_cast<std::uint8_t>(c)); }
};

int refuse(const SystemCalls& calls, const char* name, Looks looks) {
  RawOutput err(standard_error, calls, message_buffer);
  Refusal writer{err};
  put_format(writer, not_shift_jis_error, name,
             looks_names[static_cast<int>(looks)]);
  err.flush();
  return status_not_shift_jis;
}

// What follows the Ctrl-Z that ended the text of a regular file: the
// bytes read with it, then the rest of the file. A pipe, a socket or a
// device is not read past it: what comes after may never end.
EndMark after_end_mark(RawInput& in, const TextEnd& text) {
  EndMark end;
  if (!text.at_mark || in.kind() != InputKind::file) return end;
  end.offset = text.mark;
  end.after = text.read_after;
  end.text_after = text.text_after;
  ByteBuffer buf;
  buf.take_up_to(in.calls(), default_block);
  for (;;) {
    const std::size_t n = in.read(buf.data(), buf.size());
    if (n == 0) break;
    end.after += n;
    for (std::size_t i = 0; i < n; ++i) end.text_after |= !end_padding(buf[i]);
  }
  return end;
}

int convert(RawInput& in, RawOutput& out, const char* name) {
  return convert_to_utf8(in, out, default_block, default_writer_after, name);
}

const char* open_error_for(int error) {
  switch (error) {
    case ENOENT:
      return open_error.c_str();
    case EISDIR:
      return directory_error;
    case EACCES:
    case EPERM:
      return permission_error;
    default:
      return other_open_error;
  }
}

}  // namespace

TextEnd convert_to_utf8(RawInput& in, RawOutput& out, Decoder& decoder,
                        std::size_t block, std::size_t writer_after) {
  Decoder writers(in.calls());
  Utf8Text form(decoder, writers);
  const TextEnd text =
      filter_blocks(in, out, form, best_kernel(), block, writer_after);
  decoder.add_marks(writers);
  return text;
}

int convert_to_utf8(RawInput& in, RawOutput& out, std::size_t block,
                    std::size_t writer_after, const char* name) {
  static_assert(std::size(looks_names) == static_cast<int>(Looks::binary) + 1);
  const std::span<const std::uint8_t> head = in.peek(head_size);
  const bool whole = head_is_whole(
      head.size(), in.peeked_whole(),
      in.kind() == InputKind::file
          ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(in.size()))
          : std::nullopt);
  // An ambiguous file (detect.h) is converted as Shift JIS.
  const Looks looks = looks_like(head, whole);
  if (looks != Looks::shift_jis) return refuse(in.calls(), name, looks);
  Decoder decoder(in.calls());
  const TextEnd text = convert_to_utf8(in, out, decoder, block, writer_after);
  const EndMark end = out.failed() ? EndMark{} : after_end_mark(in, text);
  if (!to_report(decoder.tally(), end)) return status_ok;
  out.flush();  // the text first, then what was marked in it
  // A text not written whole has no report: it would tell of marks in
  // text the reader never had. The write error says what happened.
  if (out.failed()) return status_marked;
  RawOutput err(standard_error, in.calls(), report_buffer);
  write_report(name, decoder.tally(), end, put_report_line, &err);
  err.flush();
  return decoder.marked() || end.text_after ? status_marked : status_ok;
}

const Command utf8_command = {usage_texts,
                              std::size(usage_texts),
                              open_error.c_str(),
                              false,
                              open_error_for,
                              write_error.c_str(),
                              read_error.c_str(),
                              close_error.c_str(),
                              same_file_error.c_str(),
                              false,
                              convert,
                              version_text,
                              standard_input_name};

}  // namespace veldo::utf8
