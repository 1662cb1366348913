// The program's conversion: the bytes of the byte loop (driver/filter.h),
// a block at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/block_output.h"
#include "driver/filter.h"
#include "driver/kernels/kernels.h"
#include "driver/raw_stream.h"

namespace veldo {

// Once this much has gone out, a second thread writes while the next
// blocks are converted.
inline constexpr std::size_t default_writer_after = 4 * default_block;

// What the block path writes of the converted text: veldo's DOS text, or
// the same text taken on to another form.
class TextForm {
 public:
  // Where a slot's bytes lie: how much the form writes for each byte.
  virtual SlotLayout layout() const = 0;
  // Whether the form takes veldo's text: the codes converted, paired as
  // veldo pairs them, and the kernel's DOS form of each block. If not, it
  // takes the file's bytes as they are, up to the first Ctrl-Z, and pairs
  // them itself: no kernel runs, and no lead waits between blocks.
  virtual bool takes_veldo_text() const { return true; }
  // One block: text[0..n), with its codes converted (for a form that takes
  // veldo's text), as in the input (line ends unchanged), which stands at
  // input offset `offset`. dos is the kernel's DOS form of it: at
  // slot.copy() when copied, else text itself. Points slot.data and
  // slot.size at what to write.
  virtual void block(Slot& slot, const std::uint8_t* text, std::size_t n,
                     std::uint64_t offset, const FilteredBlock& dos) = 0;
  // The input ended. lead: a lead still waiting for its partner, at
  // lead_offset, or -1. partner: the text ends on a lead whose partner is
  // the end of input.
  virtual void end(RawOutput& out, int lead, std::uint64_t lead_offset,
                   bool partner) = 0;
  // The same text through the byte loop, from in: for a device, whose CR
  // rule depends on where each read ends, and when there is no memory for
  // even a one-byte block.
  virtual void bytes(TextReader<RawInput>& in, RawOutput& out) = 0;

 protected:
  ~TextForm() = default;
};

// Converts in to out and ends the text in form's way; leaves in open and
// what out holds unwritten.
void filter_blocks(RawInput& in, RawOutput& out, TextForm& form,
                   const BlockKernel& kernel = best_kernel(),
                   std::size_t block = default_block,
                   std::size_t writer_after = default_writer_after);

// The same into veldo's DOS text, closed with Ctrl-Z.
void filter_blocks(RawInput& in, RawOutput& out,
                   const BlockKernel& kernel = best_kernel(),
                   std::size_t block = default_block,
                   std::size_t writer_after = default_writer_after);

}  // namespace veldo
