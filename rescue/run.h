// One run of veldo-rescue: what its parts share. The walk (rescue.cpp)
// fills a window of entries in walk order; the workers (worker.cpp) take
// its files; from its front each entry done goes into the manifest
// (manifest.cpp); the progress line (progress.cpp) shows how far it is.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "driver/raw_stream.h"
#include "rescue/record.h"
#include "rescue/rescue.h"
#include "rescue/text.h"
#include "rescue/tree.h"
#include "utf8/decode.h"

namespace veldo::rescue {

using Type = Kind;

enum class Result {
  pending,
  folder,
  converted,
  marked,
  copied,
  skipped,
  failed,
  after_end  // the text after a converted file's end mark, beside it
};

struct MarkedCode {
  utf8::Code code;
  utf8::CodeCount count;
  bool untold;  // the marks no memory was left to tell apart
};

struct Entry {
  std::string source;  // relative path in src, as its bytes are
  std::string output;  // relative path in dst, as written
  // Where the text after its end mark goes, when it has some.
  std::string after_output;
  // The folders that hold it in src and dst, open: every call on the
  // entry is made relative to them, by its last name.
  std::shared_ptr<const Folder> from, into;
  std::string source_name_hex;  // when the name written differs
  Type type = Type::file;
  Stat st;
  Result result = Result::pending;
  std::string detail;
  bool hashed = false;  // size, digest and output size known
  std::uint64_t size = 0;
  std::string sha256;
  std::uint64_t output_size = 0;
  std::string output_sha256;
  std::uint64_t marks = 0;
  std::uint64_t gaiji = 0;
  std::uint64_t after_end = 0;   // bytes after the end mark
  bool text_after = false;       // some that are not padding
  std::uint64_t after_text = 0;  // the bytes of text among them, kept
  std::vector<MarkedCode> codes;
  // The row of the text after the end mark, kept beside the output.
  std::unique_ptr<Entry> after;
};

inline constexpr char changed_during_run[] = "changed during the run";

inline constexpr std::size_t read_block = default_block;

// An entry on its way to the manifest, or the end of a folder's entries,
// which sets the folder's mode and times once all it holds is done.
struct Slot {
  Entry entry;
  bool end = false;
  bool done = false;  // under Run::lock
};

inline constexpr std::size_t window = window_entries;

class Worker;

struct Run {
  const SystemCalls& calls;
  const Options& options;
  Folder src;
  Folder dst;
  std::uint64_t total_files = 0;  // counted by the first walk
  std::uint64_t total_bytes = 0;
  std::mutex lock;
  std::condition_variable queued;      // a job queued, the walk over, a halt
  std::condition_variable front_done;  // the window's first entry done
  std::deque<std::unique_ptr<Slot>> slots;  // the window, in walk order
  std::deque<Slot*> jobs;                   // its files no worker has taken yet
  bool walked = false;                      // no more jobs come
  Worker* own = nullptr;                    // the walk's thread's own
  Worker* self = nullptr;  // own, when this thread converts too, when it
                           // would wait; else it does only when no worker
                           // is left
  int workers = 0;         // under lock: the worker threads at work
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<std::uint64_t> whole{0};
  std::atomic<bool> halted{false};
  std::mutex say_lock;
  bool line_shown = false;  // the progress line stands on the terminal
  // What earlier runs put in dst, and this run's record of its own.
  Recorded earlier;
  RecordWriter record;
  // The record as one run leaves it: written in walk order as entries
  // leave the window, with the earlier runs' outputs that this run did not
  // make after them; it takes the record's name at the end.
  RecordWriter whole_record;
  std::string whole_record_temporary;
  bool whole_record_ok = false;
  Folder hold;  // dst, for this run alone
  std::atomic<std::uint32_t> next_temporary{0};
  std::chrono::steady_clock::time_point start, drawn;
  // The manifest's two files, written as entries leave the window.
  int manifest_fd = -1, codes_fd = -1;
  std::string manifest_temporary, codes_temporary;
  // The folders open for the entries in the window.
  std::atomic<std::size_t> folders_held{0};
  std::unique_ptr<RawOutput> manifest, codes;
  std::uint64_t entries = 0;
  std::uint64_t counts[8] = {};
  std::uint64_t text_after_files = 0, gaiji_files = 0;
  bool failed = false;
  bool marked = false;

  Run(const SystemCalls& c, const Options& o)
      : calls(c), options(o), record(c), whole_record(c) {}
};

// A message on standard error, over the progress line where it stands.
void say(Run& run, const std::string& text);
// Fails entry for reason, named on standard error.
void fail(Run& run, Entry& entry, const std::string& reason);

}  // namespace veldo::rescue
