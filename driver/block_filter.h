// The program's conversion: the bytes of the byte loop (driver/filter.h),
// a block at a time.
#pragma once

#include <cstddef>

#include "driver/kernels/kernels.h"
#include "driver/raw_stream.h"

namespace veldo {

// Once this much has gone out, a second thread writes while the next
// blocks are converted.
inline constexpr std::size_t default_writer_after = 4 * default_block;

// Converts in to out and closes the text with Ctrl-Z; leaves in open and
// what out holds unwritten. A character device, whose CR rule depends on
// where each read ends, and a run with no memory for even a one-byte block
// go through the byte loop instead.
void filter_blocks(RawInput& in, RawOutput& out,
                   const BlockKernel& kernel = best_kernel(),
                   std::size_t block = default_block,
                   std::size_t writer_after = default_writer_after);

}  // namespace veldo
