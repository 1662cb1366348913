// The report of the codes veldo-utf8 marked, and the status that tells of
// them.
#pragma once

#include <cstddef>

#include "utf8/decode.h"

namespace veldo::utf8 {

// The exit status when codes were marked and nothing else went wrong. It
// is set once everything has been written.
inline constexpr int status_marked = 3;

// Where the report goes: called with each line in turn, size bytes of
// UTF-8 with its line end.
using ReportSink = void (*)(void* context, const char* text, std::size_t size);

// Writes the report of what tally holds (texts.h: report_heading and the
// lines after it) through sink; nothing when no code was marked. Takes no
// memory.
void write_report(const Tally& tally, ReportSink sink, void* context);

}  // namespace veldo::utf8
