// veldo-utf8 on veldo's driver: its input rules, block path and writer
// thread, with the file's text read as CP932 into UTF-8 Unix text.
#pragma once

#include "driver/block_filter.h"
#include "driver/block_output.h"
#include "driver/program.h"
#include "utf8/decode.h"

namespace veldo::utf8 {

// The exit status of a file refused as not Shift JIS text.
inline constexpr int status_not_shift_jis = 4;

// The decoded text goes to the slot's start, three bytes a byte at most;
// 128 KiB blocks in the ring too, so that even a text of half-width
// katakana, three bytes each, keeps a slot small. On a shared host either
// thread may lose its processor for milliseconds: 16 slots hold about 3 ms
// of the other thread's work, where 8 held too little to go on with
// (bench/README.md).
inline constexpr SlotLayout utf8_layout{max_utf8_per_byte, 1, 16};

// The report goes out in one write when it fits in this much (and memory
// for it can be had), so that the reports of programs run side by side
// into one file opened for appending (xargs -P, 2>>) do not mix.
inline constexpr std::size_t report_buffer = 64 * 1024;

// How much of the input is looked at before anything is written, to tell
// whether it is Shift JIS text (detect.h).
inline constexpr std::size_t head_size = 128 * 1024;

// Reads in as CP932 text into UTF-8 Unix text on out, through the block
// path with blocks of block bytes and the writer thread after writer_after
// bytes. First refuses, with a message on standard error naming the file
// as name and nothing written, what its first head_size bytes show is not
// Shift JIS text. When the text of a regular file ends at a Ctrl-Z, reads
// the rest. Once the text is written, and only when all of it was,
// reports on standard error the marked codes, the 外字 and any text after
// the Ctrl-Z: status_marked when a code was marked or text follows the
// Ctrl-Z, else status_ok; or status_not_shift_jis.
int convert_to_utf8(RawInput& in, RawOutput& out,
                    std::size_t block = default_block,
                    std::size_t writer_after = default_writer_after,
                    const char* name = "");

// The conversion alone, which the one above runs once it has looked at
// the head: through decoder, whose tally then holds the marked codes and
// the 外字 for the caller, with no refusal and no report, for a program
// that gathers them. Returns where the text ended.
TextEnd convert_to_utf8(RawInput& in, RawOutput& out, Decoder& decoder,
                        std::size_t block = default_block,
                        std::size_t writer_after = default_writer_after);

// veldo-utf8's usage screen, messages and conversion.
extern const Command utf8_command;

}  // namespace veldo::utf8
