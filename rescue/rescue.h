// veldo-rescue: a folder of old files mirrored as readable UTF-8, with a
// manifest of every entry, the originals only ever read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/program.h"
#include "driver/system.h"
#include "utf8/report.h"

namespace veldo::rescue {

// Exit statuses beside status_ok.
inline constexpr int status_marked = utf8::status_marked;  // marks, or text
                                                           // after the end
inline constexpr int status_failed = 4;                    // some entry failed
inline constexpr int status_refused = 5;  // nothing written at all
// A wrong command line, as veldo-utf8's.
using veldo::status_usage;
// --check's own beside status_ok (every output as the manifest has it)
// and status_failed (the output folder, its manifest or an entry could
// not be read): some output or source differs from the manifest; or none
// does, but some row could not be matched to its output by name.
inline constexpr int status_differs = 6;
inline constexpr int status_unverified = 7;

// The manifest's two files at the output folder's root: a row per entry,
// and a row per marked code per file.
inline constexpr char manifest_name[] = "veldo-rescue.csv";
inline constexpr char codes_name[] = "veldo-rescue-codes.csv";

// The manifest's header line, its columns in order (manifest_row writes
// them so), and the words of its result column.
inline constexpr char manifest_header[] =
    "path,source name,result,detail,source size,source sha256,output size,"
    "marks,gaiji,after end mark,output sha256,text after end mark\r\n";
inline constexpr char result_folder[] = "folder";
inline constexpr char result_converted[] = "converted";
inline constexpr char result_marked[] = "converted with marks";
inline constexpr char result_copied[] = "copied";
inline constexpr char result_skipped[] = "skipped";
inline constexpr char result_failed[] = "failed";
// The text after a converted file's end mark, kept beside its output.
inline constexpr char result_after_end[] = "after end mark";

struct Options {
  // Worker threads; 0: as many as the process has processors.
  int threads = 0;
  // The progress line on standard error (a terminal), redrawn at most
  // every progress_interval_ms.
  bool progress = false;
  // For the tests: after this many files are whole, the run stops as a
  // killed one would: the next output left half written under its
  // temporary name, the manifest's rows so far under theirs, the folders
  // not yet finished without their times.
  std::uint64_t halt_after = UINT64_MAX;
};

inline constexpr int progress_interval_ms = 100;

// The walk goes on while fewer entries than this are between the last one
// written into the manifest and the last one reached: what bounds the
// run's memory, whatever the tree.
inline constexpr std::size_t window_entries = 4096;

// Mirrors the folder src into dst; messages go to standard error through
// calls. Returns the exit status.
int rescue(const char* src, const char* dst, const SystemCalls& calls,
           const Options& options);

}  // namespace veldo::rescue
