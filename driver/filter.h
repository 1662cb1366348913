// The conversion loop: input text in, converted output text out.
#pragma once

#include <cstddef>

#include "driver/kernels/kernels.h"
#include "driver/text_stream.h"

namespace veldo {

// The next delivered byte, 0x00 to 0xFF; the end of input comes back as
// 0x1A, just like a 0x1A read as data.
int read_text_byte(InputText& in);

// The loop one byte at a time. It defines what the program writes: every
// faster path must write exactly these bytes. Ends after writing the 0x1A
// that stands for the end of input, or when output fails.
void filter_bytes(InputText& in, OutputText& out);

// The same bytes, a block at a time, over the raw input. For files and
// pipes; a character device keeps the byte loop (its CR rule depends on
// where each read ends). Once writer_after bytes have gone out,
// a second thread writes while the next blocks are converted.
void filter_blocks(InputText& in, OutputText& out,
                   const BlockKernel& kernel = best_kernel(),
                   std::size_t block = default_block,
                   std::size_t writer_after = 4 * default_block);

}  // namespace veldo
