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
// that has bare LFs out with the CRs put in, into the same room before the
// block. A block with none (CR LF text) is converted where it was read and
// written from there: its only copies are the read's and the write's.
//
// Once the input runs past a few blocks, a second thread writes the finished
// blocks while the next ones are read and converted: writing to a file
// costs about as much as reading and converting, so the two overlap. Its
// blocks are larger, so that a late wake-up of either thread leaves the
// other with blocks to go on with.

#include "driver/block_filter.h"

#include <cstring>

#include "convert/convert.h"
#include "driver/block_output.h"
#include "driver/filter.h"

namespace veldo {

namespace {
// What one block leaves for the next.
struct Carry {
  TextCarry text;  // partner and CR state at the block's end
  // A lead 0x86 / 0x87 that ended the block and starts a pair: it waits,
  // unwritten, for its partner, the next block's first byte.
  bool lead_waits = false;
  std::uint8_t waiting_lead = 0;
  std::uint64_t offset = 0;  // input offset of the next block's first byte
};

// Notes where the text ended at a Ctrl-Z: text[at], of a block of n
// bytes at input offset `offset`. A kernel leaves the bytes after the
// text as they were read.
void note_mark(TextEnd& end, const std::uint8_t* text, std::size_t at,
               std::size_t n, std::uint64_t offset) {
  end.at_mark = true;
  end.mark = offset + at;
  end.read_after = n - at - 1;
  for (std::size_t i = at + 1; i < n; ++i) {
    end.text_after |= !end_padding(text[i]);
  }
}

// Filters the n bytes read into slot.text() and has form point slot.data
// at the text to write. Returns whether the input ended here at a Ctrl-Z,
// noted in end.
bool convert_block(Slot& slot, std::size_t n, Carry& carry,
                   const BlockKernel& kernel, TextForm& form, TextEnd& end) {
  std::uint8_t* s = slot.text();
  std::size_t len = n;
  std::uint64_t offset = carry.offset;
  carry.offset += n;
  if (!form.takes_veldo_text()) {
    const void* mark = std::memchr(s, ctrl_z, n);
    if (mark != nullptr) {
      len =
          static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - s);
      note_mark(end, s, len, n, offset);
    }
    form.block(slot, s, len, offset, {false, len, len});
    return mark != nullptr;
  }
  if (carry.lead_waits) {
    *--s = carry.waiting_lead;
    ++len;
    --offset;
    carry.text.starts_on_partner = false;  // the waiting lead starts a pair
    carry.lead_waits = false;
  }
  FilteredBlock dos = kernel.filter(s, len, carry.text, slot.copy());
  const bool at_end_mark = dos.length < len;
  if (at_end_mark) note_mark(end, s, dos.length, len, offset);
  len = dos.length;
  // A lead that starts a pair at the end of the block waits for the next
  // one, unless the input ends here: its partner decides whether it
  // converts. It is the last byte of the text either way.
  if (!at_end_mark && carry.text.starts_on_partner &&
      is_convertible_lead(s[len - 1])) {
    carry.lead_waits = true;
    carry.waiting_lead = s[len - 1];
    --len;
    --dos.size;
  }
  form.block(slot, s, len, offset, dos);
  return at_end_mark;
}

// veldo's own form: the DOS text, closed with Ctrl-Z.
class DosText final : public TextForm {
 public:
  SlotLayout layout() const override { return dos_layout; }

  void block(Slot& slot, const std::uint8_t* text, std::size_t, std::uint64_t,
             const FilteredBlock& dos) override {
    slot.data = dos.copied ? slot.copy() : text;
    slot.size = dos.size;
  }

  void end(RawOutput& out, int lead, std::uint64_t, bool partner) override {
    TextWriter writer(out);
    if (lead >= 0) {
      writer.put(lead);
      partner = true;  // its partner is the end of input
    }
    writer.put(ctrl_z);
    if (partner) writer.put(ctrl_z);
  }

  void bytes(TextReader<RawInput>& in, RawOutput& out) override {
    TextWriter writer(out);
    filter_bytes(in, writer);
  }
};

// The form's byte loop, reading through the largest buffer of up to block
// bytes that can be had.
TextEnd filter_bytes_from(RawInput& in, RawOutput& out, TextForm& form,
                          std::size_t block) {
  ByteBuffer buf;
  buf.take_up_to(in.calls(), block);
  TextReader reader(in, buf.data(), buf.size(), in.kind() == InputKind::device);
  form.bytes(reader, out);
  TextEnd end;
  end.at_mark = reader.at_mark();
  end.mark = reader.mark();
  end.read_after = reader.read_after_mark();
  end.text_after = reader.text_after_mark();
  return end;
}

}  // namespace

TextEnd filter_blocks(RawInput& in, RawOutput& out, TextForm& form,
                      const BlockKernel& kernel, std::size_t block,
                      std::size_t writer_after) {
  if (in.kind() == InputKind::device) {
    return filter_bytes_from(in, out, form, block);
  }
  Carry carry;
  TextEnd end;
  {
    BlockOutput output(out, block, form.layout());
    if (!output.ok()) {
      return filter_bytes_from(in, out, form, block);  // no memory for a block
    }
    while (!output.failed()) {
      if (output.written_alone() >= writer_after) output.start_writer();
      Slot& slot = output.next();
      const std::size_t n = in.read(slot.text(), slot.block);
      if (n == 0) break;
      const bool at_end_mark = convert_block(slot, n, carry, kernel, form, end);
      output.submit();
      if (at_end_mark) break;
    }
  }
  if (out.failed()) return end;
  form.end(out, carry.lead_waits ? carry.waiting_lead : -1, carry.offset - 1,
           carry.text.starts_on_partner);
  return end;
}

void filter_blocks(RawInput& in, RawOutput& out, const BlockKernel& kernel,
                   std::size_t block, std::size_t writer_after) {
  DosText form;
  filter_blocks(in, out, form, kernel, block, writer_after);
}

}  // namespace veldo
