// veldo-utf8 on veldo's driver: the same conversion, the text taken on to
// UTF-8 Unix text in the same pass.
#pragma once

#include "driver/block_filter.h"
#include "driver/program.h"
#include "utf8/decode.h"

namespace veldo::utf8 {

// Converts in to out as veldo does, decoded as CP932 into UTF-8 Unix
// text, through the block path with kernel, blocks of block bytes and the
// writer thread after writer_after bytes. Reports the marked codes on
// standard error once the text is written: status_ok, or status_marked.
int convert_to_utf8(RawInput& in, RawOutput& out,
                    const BlockKernel& kernel = best_kernel(),
                    std::size_t block = default_block,
                    std::size_t writer_after = default_writer_after);

// The same conversion, but the marked codes are added to marks for the
// caller and no report is written: for a program that gathers them.
void convert_to_utf8(RawInput& in, RawOutput& out, Tally& marks,
                     const BlockKernel& kernel = best_kernel(),
                     std::size_t block = default_block,
                     std::size_t writer_after = default_writer_after);

// veldo-utf8's usage screen, messages and conversion.
extern const Command utf8_command;

}  // namespace veldo::utf8
