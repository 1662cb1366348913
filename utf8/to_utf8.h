// veldo-utf8 on veldo's driver: its input rules, block path and writer
// thread, with the file's text read as CP932 into UTF-8 Unix text.
#pragma once

#include "driver/block_filter.h"
#include "driver/program.h"
#include "utf8/decode.h"

namespace veldo::utf8 {

// Reads in as CP932 text into UTF-8 Unix text on out, through the block
// path with blocks of block bytes and the writer thread after writer_after
// bytes. Reports the marked codes and the 外字 on standard error once the
// text is written: status_marked when a code was marked, else status_ok.
int convert_to_utf8(RawInput& in, RawOutput& out,
                    std::size_t block = default_block,
                    std::size_t writer_after = default_writer_after);

// The same conversion through decoder, whose tally then holds the marked
// codes and the 外字 for the caller; no report is written: for a program
// that gathers them.
void convert_to_utf8(RawInput& in, RawOutput& out, Decoder& decoder,
                     std::size_t block = default_block,
                     std::size_t writer_after = default_writer_after);

// veldo-utf8's usage screen, messages and conversion.
extern const Command utf8_command;

}  // namespace veldo::utf8
