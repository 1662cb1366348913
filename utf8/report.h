// The report of the codes veldo-utf8 marked, and the status that tells of
// them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utf8/decode.h"

namespace veldo::utf8 {

// The exit status when codes were marked, or text after a Ctrl-Z left
// unconverted, and nothing else went wrong. It is set once everything has
// been written.
inline constexpr int status_marked = 3;

// Where the report goes: called with each line in turn, size bytes of
// UTF-8 with its line end.
using ReportSink = void (*)(void* context, const char* text, std::size_t size);

// Where the text of a file ended at a Ctrl-Z with text after it.
struct EndMark {
  bool text_after = false;   // a byte after the Ctrl-Z is not one
  std::uint64_t offset = 0;  // the Ctrl-Z's input offset
  std::uint64_t after = 0;   // the bytes after it, to the end of the file
};

// Whether there is anything to report, and so status_marked.
bool to_report(const Tally& tally, const EndMark& end);

// Writes the report of what tally and end hold, for the file called name
// (texts.h: report_heading and the lines after it) through sink; nothing
// when there is nothing to report. Takes no memory.
void write_report(const char* name, const Tally& tally, const EndMark& end,
                  ReportSink sink, void* context);

}  // namespace veldo::utf8
