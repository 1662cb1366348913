// The run:
//  1. src and dst checked, and src's root listed, before anything is
//     written; on a terminal, a first walk counts the files and bytes for
//     the progress line, keeping nothing of them;
//  2. the walk, one folder at a time in name order, each folder listed
//     whole and made in dst as it is reached; its files go into a window
//     of at most `window` entries, taken in order by the worker threads,
//     each output written under a temporary name renamed once whole;
//  3. from the window's front, in walk order, each entry done goes into
//     the manifest and is let go, and each folder whose entries are all
//     done gets its mode and times. So memory is the window's, the open
//     folders' lists and the workers' buffers, whatever the tree.
// Every call on a name inside src or dst takes it relative to an open
// folder and follows no symbolic link (tree.h).

#include "rescue/rescue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "driver/filter.h"
#include "driver/raw_stream.h"
#include "rescue/looks.h"
#include "rescue/names.h"
#include "rescue/record.h"
#include "rescue/sha256.h"
#include "rescue/texts.h"
#include "rescue/tree.h"
#include "utf8/decode.h"
#include "utf8/to_utf8.h"

namespace veldo::rescue {

namespace {

using Type = Kind;

enum class Result {
  pending,
  folder,
  converted,
  marked,
  copied,
  skipped,
  failed
};

struct MarkedCode {
  utf8::Code code;
  utf8::CodeCount count;
  bool untold;  // the marks no memory was left to tell apart
};

struct Entry {
  std::string source;  // relative path in src, as its bytes are
  std::string output;  // relative path in dst, as written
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
  std::uint64_t after_end = 0;
  bool text_after = false;
  std::vector<MarkedCode> codes;
};

constexpr char changed_during_run[] = "changed during the run";

std::string format(const char* text, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      out += *arg++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

std::string last_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* skipped_why(Type type) {
  switch (type) {
    case Type::symlink:
      return "symbolic link";
    case Type::fifo:
      return "FIFO";
    case Type::socket:
      return "socket";
    default:
      return "device";
  }
}

// --- 1. The walk ---

// The names of folder, in byte order; false and errno on failure.
bool list_folder(const Folder& folder, std::vector<std::string>& names) {
  if (!list_names(folder, names)) return false;
  std::sort(names.begin(), names.end());
  return true;
}

// The entries of folder, in name order, each with its output name and
// what stat_at tells of it; false and errno when the folder cannot be
// read.
bool list_entries(const std::shared_ptr<const Folder>& from,
                  const std::string& source, const std::string& output,
                  std::vector<Entry>& entries) {
  const Folder& folder = *from;
  std::vector<std::string> names;
  if (!list_folder(folder, names)) return false;
  // The output names: the names kept as they are first, then the decoded
  // ones, each in the source names' order. The first keeps a name, the
  // later ones are told apart, from the names before them as a file
  // system that ignores case sees them.
  std::unordered_set<std::string> taken;
  std::vector<std::string> written(names.size());
  std::vector<bool> renamed(names.size());
  std::vector<std::string> decoded(names.size());
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < names.size(); ++i) {
    renamed[i] = decode_cp932_name(names[i], decoded[i]);
    if (!renamed[i]) order.push_back(i);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (renamed[i]) order.push_back(i);
  }
  for (const std::size_t i : order) {
    const std::string& name = renamed[i] ? decoded[i] : names[i];
    std::string candidate = shortened(name);
    std::string key = folded(candidate);
    for (int k = 2; taken.count(key) != 0 || temporary_name(candidate); ++k) {
      candidate = told_apart(name, k);
      key = folded(candidate);
    }
    if (candidate != name) renamed[i] = true;
    taken.insert(std::move(key));
    written[i] = std::move(candidate);
    if (!valid_utf8(written[i])) renamed[i] = true;
  }
  entries.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    Entry& entry = entries.emplace_back();
    entry.from = from;
    entry.source = join(source, names[i]);
    entry.output = join(output, written[i]);
    if (renamed[i]) entry.source_name_hex = hex_bytes(names[i]);
    if (!stat_at(folder, names[i], entry.st)) {
      entry.result = Result::failed;
      entry.detail = std::strerror(errno);
      continue;
    }
    entry.type = entry.st.kind;
    if (entry.type != Type::file && entry.type != Type::folder) {
      entry.result = Result::skipped;
      entry.detail = skipped_why(entry.type);
    }
  }
  return true;
}

// The regular files under folder and their bytes, for the progress
// line's totals; nothing is kept of any entry.
void count_folder(const Folder& folder, std::uint64_t& files,
                  std::uint64_t& bytes) {
  std::vector<std::string> names;
  if (!list_names(folder, names)) return;
  for (const std::string& name : names) {
    Stat st;
    if (!stat_at(folder, name, st)) continue;
    if (st.kind == Type::file) {
      ++files;
      bytes += st.size;
    } else if (st.kind == Type::folder) {
      Folder sub;
      if (open_folder(folder, name, sub)) count_folder(sub, files, bytes);
    }
  }
}

// --- Checks before anything is written ---

bool among(const Identity& id, const std::vector<Identity>& folders) {
  for (const Identity& f : folders) {
    if (f == id) return true;
  }
  return false;
}

// --- 2. Converting and copying ---

constexpr std::size_t read_block = default_block;

// An entry on its way to the manifest, or the end of a folder's entries,
// which sets the folder's mode and times once all it holds is done.
struct Slot {
  Entry entry;
  bool end = false;
  bool done = false;  // under Run::lock
};

constexpr std::size_t window = window_entries;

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
  // make (unseen) after them; it takes the record's name at the end.
  RecordWriter whole_record;
  std::string whole_record_temporary;
  bool whole_record_ok = false;
  std::unordered_set<std::string> unseen;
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
  std::uint64_t counts[7] = {};
  std::uint64_t text_after_files = 0, gaiji_files = 0;
  bool failed = false;
  bool marked = false;

  Run(const SystemCalls& c, const Options& o)
      : calls(c), options(o), record(c), whole_record(c) {}
};

void write_error_text(const SystemCalls& calls, std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    const ssize_t w = calls.write(standard_error, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// A message on standard error, over the progress line where it stands.
void say(Run& run, const std::string& text) {
  std::lock_guard<std::mutex> lock(run.say_lock);
  write_error_text(run.calls,
                   (run.line_shown ? std::string("\r\x1b[K") : "") + text);
  run.line_shown = false;
}

void fail(Run& run, Entry& entry, const std::string& reason) {
  entry.result = Result::failed;
  entry.detail = reason;
  say(run, format(entry_failed, {message_path(entry.output), reason}));
}

// Reads up to n bytes, as many reads as it takes; 0 at the end; -1 and
// errno on an error.
ssize_t read_full(const SystemCalls& calls, int fd, std::uint8_t* p,
                  std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = calls.read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// What the one pass over a source gathers: its digest and length, and
// where its text ends, at the first Ctrl-Z.
struct SourcePass {
  Sha256 sha;
  bool ended = false;  // an end mark seen
  std::uint64_t after_end = 0;
  bool text_after = false;  // a byte after it other than Ctrl-Z padding
  std::uint64_t size = 0;

  // Takes the next n bytes; returns how many of them are text, before the
  // end mark.
  std::size_t take(const std::uint8_t* p, std::size_t n) {
    sha.update(p, n);
    size += n;
    std::size_t text = 0, after = 0;  // after: where the bytes after begin
    if (!ended) {
      const void* mark = std::memchr(p, ctrl_z, n);
      if (mark == nullptr) return n;
      text =
          static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - p);
      after = text + 1;
      ended = true;
    }
    after_end += n - after;
    for (std::size_t i = after; i < n && !text_after; ++i) {
      text_after = !end_padding(p[i]);
    }
    return text;
  }
};

class Worker {
 public:
  explicit Worker(Run& run)
      : run_(run), buf_(read_block), decoded_(utf8::output_bound(read_block)) {}

  // Converts or copies e, or fails it, named; memory refused fails it.
  void file(Entry& e);

 private:
  void take(Entry& e);
  // What became of the output: written, and in place or not.
  bool put_in_place(Entry& e, int out, const std::string& temporary);
  int create_temporary(const Folder& into, std::string& temporary);
  void give_up(Entry& e, int in, int out, const std::string& temporary,
               const std::string& reason);

  Run& run_;
  std::vector<std::uint8_t> buf_;
  std::vector<std::uint8_t> decoded_;  // a block decoded
};

// The temporary an output is written under, made where nothing stands;
// -1 and errno when none can be made.
int Worker::create_temporary(const Folder& into, std::string& temporary) {
  for (int tries = 0; tries < 64; ++tries) {
    temporary = temporary_name_of(run_.next_temporary++);
    const int out = create_file(into, temporary, 0600);
    if (out >= 0 || errno != EEXIST) return out;
  }
  errno = EEXIST;
  return -1;
}

// Fails e: what of it is open is closed and its temporary removed.
void Worker::give_up(Entry& e, int in, int out, const std::string& temporary,
                     const std::string& reason) {
  if (in >= 0) close_file(in);
  if (out >= 0) close_file(out);
  if (!temporary.empty()) remove_at(*e.into, temporary);
  fail(run_, e, reason);
}

// Gives the whole output out the mode and times of its source, closes it
// and puts it under its name: where an earlier run's output stood, in its
// place; else only where nothing stands, so that no output of this run
// takes another's place, whatever names the file system takes for one.
bool Worker::put_in_place(Entry& e, int out, const std::string& temporary) {
  const std::string name = last_name(e.output);
  int error = 0;
  if (!set_file(out, e.st)) error = errno;
  if (run_.calls.close(out) != 0 && error == 0) error = errno;
  const bool earlier = run_.earlier.paths.count(e.output) != 0;
  if (error == 0 && !earlier && !run_.record.add(e.output)) error = errno;
  if (error == 0 && !(earlier ? rename_at(*e.into, temporary, name)
                              : rename_new(*e.into, temporary, name))) {
    error = errno;
  }
  if (error == 0) return true;
  remove_at(*e.into, temporary);
  fail(run_, e,
       error == EEXIST ? "another output stands under its name"
                       : std::strerror(error));
  return false;
}

void Worker::file(Entry& e) {
  try {
    take(e);
  } catch (const std::bad_alloc&) {
    // What was open of it stays so (a temporary, which the next run
    // removes); the message, if there is memory for it.
    e.result = Result::failed;
    e.hashed = false;
    try {
      fail(run_, e, std::strerror(ENOMEM));
    } catch (const std::bad_alloc&) {
    }
  }
}

void Worker::take(Entry& e) {
  const SystemCalls& calls = run_.calls;
  int in = open_file(*e.from, last_name(e.source));
  if (in < 0) {
    fail(run_, e, std::strerror(errno));
    return;
  }
  Stat st;
  if (!file_stat(in, st) || st.kind != Type::file || st.id != e.st.id) {
    give_up(e, in, -1, "", changed_during_run);
    return;
  }
  const bool halting = run_.whole.load() >= run_.options.halt_after;

  const ssize_t head = read_full(calls, in, buf_.data(), buf_.size());
  if (head < 0) {
    give_up(e, in, -1, "", std::strerror(errno));
    return;
  }
  const auto head_bytes = static_cast<std::size_t>(head);
  // Told as veldo-utf8 tells it, from the same first 128 KiB.
  const std::span<const std::uint8_t> head_text(buf_.data(), head_bytes);
  const bool whole =
      utf8::head_is_whole(head_bytes, head_bytes < buf_.size(), st.size);
  const Looks looks = utf8::looks_like(head_text, whole);
  const bool ambiguous =
      looks == Looks::shift_jis && utf8::ambiguous(head_text, whole);
  std::string temporary;
  int out = create_temporary(*e.into, temporary);
  if (out < 0) {
    give_up(e, in, -1, "", std::strerror(errno));
    return;
  }
  if (halting) {  // as a run killed in the middle of a write leaves it
    if (head_bytes > 0) calls.write(out, buf_.data(), head_bytes / 2);
    close_file(out);
    close_file(in);
    run_.halted = true;
    return;
  }

  // The one pass: each block hashed, then decoded as veldo-utf8 decodes
  // it (up to the end mark) or copied, and written.
  SourcePass pass;
  const bool convert = looks == Looks::shift_jis;
  utf8::Decoder decoder(calls);
  Sha256 written_sha;
  RawOutput output(out, calls, 0);
  const auto put = [&](const std::uint8_t* p, std::size_t n) {
    written_sha.update(p, n);
    output.put_bytes(p, n);
  };
  std::size_t n = head_bytes;
  for (;;) {
    const std::uint64_t offset = pass.size;
    const std::size_t text = pass.take(buf_.data(), n);
    run_.bytes_done += n;
    if (!convert) {
      put(buf_.data(), n);
    } else if (text > 0) {
      const std::uint8_t* end =
          decoder.raw(buf_.data(), text, offset, decoded_.data());
      put(decoded_.data(), static_cast<std::size_t>(end - decoded_.data()));
    }
    if (output.failed() || n < buf_.size()) break;
    const ssize_t r = read_full(calls, in, buf_.data(), buf_.size());
    if (r < 0) {
      give_up(e, in, out, temporary, std::strerror(errno));
      return;
    }
    n = static_cast<std::size_t>(r);
    if (n == 0) break;
  }
  if (convert && !output.failed()) {
    const std::uint8_t* end = decoder.finish(decoded_.data());
    put(decoded_.data(), static_cast<std::size_t>(end - decoded_.data()));
  }
  output.flush();
  if (output.failed()) {
    give_up(e, in, out, temporary, std::strerror(output.write_errno()));
    return;
  }
  Stat after;
  if (!file_stat(in, after)) after = {};
  close_file(in);
  e.size = pass.size;
  e.sha256 = pass.sha.hex();
  e.output_sha256 = written_sha.hex();
  if (e.sha256.empty() || e.output_sha256.empty()) {
    give_up(e, -1, out, temporary, "no SHA-256 to be had");
    return;
  }
  // A source that changed under the run, in its length, its time or its
  // place, makes no output: what was read may be neither the old file
  // nor the new.
  if (after.id != st.id || after.size != st.size ||
      after.modified.seconds != st.modified.seconds ||
      after.modified.nanoseconds != st.modified.nanoseconds ||
      pass.size != st.size) {
    give_up(e, -1, out, temporary, changed_during_run);
    return;
  }
  if (convert) {
    const utf8::Tally& marks = decoder.tally();
    e.marks = marks.marks();
    marks.for_each([&](utf8::Code code, const utf8::CodeCount& count) {
      e.codes.push_back({code, count, false});
    });
    if (marks.untold().count != 0) e.codes.push_back({0, marks.untold(), true});
    e.gaiji = marks.gaiji().count;
    e.after_end = pass.after_end;
    e.text_after = pass.text_after;
    e.result = e.marks != 0 ? Result::marked : Result::converted;
    if (ambiguous) e.detail = "ambiguous";
  } else {
    e.result = Result::copied;
    e.detail = std::string(looks_name(looks));
  }
  Stat written;
  if (file_stat(out, written)) e.output_size = written.size;
  const Result result = e.result;
  if (!put_in_place(e, out, temporary)) return;
  e.result = result;
  ++run_.whole;
  e.hashed = true;
}

// Takes the window's files one by one until the walk is over and none is
// left, or the run halts.
void work(Run& run) {
  std::unique_ptr<Worker> made;
  try {
    made = std::make_unique<Worker>(run);
  } catch (const std::bad_alloc&) {  // one worker fewer: the others go on
    std::lock_guard<std::mutex> lock(run.lock);
    --run.workers;
    run.front_done.notify_one();
    return;
  }
  Worker& worker = *made;
  std::unique_lock<std::mutex> lock(run.lock);
  for (;;) {
    run.queued.wait(
        lock, [&] { return run.halted || !run.jobs.empty() || run.walked; });
    if (run.halted || run.jobs.empty()) break;
    Slot* slot = run.jobs.front();
    run.jobs.pop_front();
    lock.unlock();
    worker.file(slot->entry);
    ++run.files_done;
    lock.lock();
    slot->done = true;
    // Only the window's first entry done lets the walk's thread go on.
    if (slot == run.slots.front().get() || run.halted) {
      run.front_done.notify_one();
    }
    if (run.halted) run.queued.notify_all();
  }
}

// --- Progress ---

std::string scaled(double value, const char* unit) {
  static constexpr const char* prefixes[] = {"", "Ki", "Mi", "Gi", "Ti"};
  int p = 0;
  while (value >= 1024 && p < 4) {
    value /= 1024;
    ++p;
  }
  char text[32];
  std::snprintf(text, sizeof text, p == 0 ? "%.0f %s%s" : "%.1f %s%s", value,
                prefixes[p], unit);
  return text;
}

std::string clock_time(double seconds) {
  const auto s = static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60,
                s % 60);
  return text;
}

void draw_progress(Run& run) {
  const auto now = std::chrono::steady_clock::now();
  run.drawn = now;
  const double seconds = std::chrono::duration<double>(now - run.start).count();
  const std::uint64_t done = run.bytes_done;
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const std::uint64_t total = std::max(run.total_bytes, done);
  const std::string left =
      rate > 0 ? clock_time(static_cast<double>(total - done) / rate) : "-";
  const std::uint64_t files = run.files_done;
  const std::string line = "\r\x1b[K" + std::to_string(files) + "/" +
                           std::to_string(std::max(run.total_files, files)) +
                           " ファイル  " +
                           scaled(static_cast<double>(done), "B") + "/" +
                           scaled(static_cast<double>(total), "B") + "  " +
                           scaled(rate, "B/s") + "  残り " + left;
  std::lock_guard<std::mutex> lock(run.say_lock);
  write_error_text(run.calls, line);
  run.line_shown = true;
}

// --- 3. The manifest ---

// A CSV field as RFC 4180 has it: quoted when it holds a comma, a quote,
// a CR or an LF, with each quote doubled.
std::string csv(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csv_row(std::initializer_list<std::string> fields) {
  std::string row;
  for (const std::string& f : fields) {
    if (!row.empty() || &f != fields.begin()) row += ',';
    row += csv(f);
  }
  return row + "\r\n";
}

const char* result_name(Result result) {
  switch (result) {
    case Result::folder:
      return result_folder;
    case Result::converted:
      return result_converted;
    case Result::marked:
      return result_marked;
    case Result::copied:
      return result_copied;
    case Result::skipped:
      return result_skipped;
    default:
      return result_failed;
  }
}

std::string code_hex(const MarkedCode& code) {
  if (code.untold) return "other";
  char text[8];
  std::snprintf(text, sizeof text, code.code > 0xFF ? "%04X" : "%02X",
                code.code);
  return text;
}

std::string number(std::uint64_t n) { return std::to_string(n); }

// The manifest's row of e, whose output path shows as path.
std::string manifest_row(const Entry& e, const std::string& path) {
  const bool sized = e.hashed;
  const bool converted =
      e.result == Result::converted || e.result == Result::marked;
  return csv_row(
      {path, e.source_name_hex, result_name(e.result), e.detail,
       sized ? number(e.size) : "", sized ? e.sha256 : "",
       sized ? number(e.output_size) : "", converted ? number(e.marks) : "",
       converted ? number(e.gaiji) : "", converted ? number(e.after_end) : "",
       sized ? e.output_sha256 : ""});
}

// The manifest's files go out through a buffer of this size.
constexpr std::size_t manifest_block = 64 * 1024;

void put_text(RawOutput& out, const std::string& text) {
  out.put_bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                text.size());
}

// Sets a folder's mode (without setuid, setgid and sticky) and times.
bool set_folder(const Folder& dir, const std::string& path, const Stat& st,
                std::string& reason) {
  const bool ok = set_folder(dir, path, st);
  if (!ok) reason = std::strerror(errno);
  return ok;
}

// A folder of the run's own, open: the run's count of them goes down as
// it goes.
std::shared_ptr<const Folder> held_folder(Run& run, Folder&& folder) {
  ++run.folders_held;
  return std::shared_ptr<const Folder>(new Folder(std::move(folder)),
                                       [&run](const Folder* f) {
                                         --run.folders_held;
                                         delete f;
                                       });
}

// The temporaries a run before left in folder go.
void remove_temporaries(const Folder& folder) {
  std::vector<std::string> names;
  if (!list_folder(folder, names)) return;
  for (const std::string& name : names) {
    if (temporary_name(name)) remove_at(folder, name);
  }
}

// Makes the folder path in dst under the folder in, or takes the one an
// earlier run made there, and lets this run write in it: the folder made,
// or false and why.
bool make_folder(Run& run, const Folder& in, const std::string& path,
                 std::shared_ptr<const Folder>& made, std::string& reason) {
  const std::string name = last_name(path);
  const bool earlier = run.earlier.paths.count(path) != 0;
  if (!earlier && !run.record.add(path)) {
    reason = std::strerror(errno);
    return false;
  }
  if (!rescue::make_folder(in, name) && !(errno == EEXIST && earlier)) {
    reason = errno == EEXIST ? "another output stands under its name"
                             : std::strerror(errno);
    return false;
  }
  Folder folder;
  if (!open_folder(in, name, folder)) {
    reason = errno == ENOTDIR || errno == ELOOP
                 ? "the output folder holds something else under its name"
                 : std::strerror(errno);
    return false;
  }
  let_write(folder);
  remove_temporaries(folder);
  made = held_folder(run, std::move(folder));
  return true;
}

// Everything is refused before anything is written: a status and a
// message, or status_ok.
int open_roots(Run& run, const char* src, const char* dst) {
  if (!open_root(src, run.src)) {
    say(run, format(cannot_open_source, {src, std::strerror(errno)}));
    return status_refused;
  }
  const bool dst_exists = open_root(dst, run.dst);
  if (!dst_exists && errno != ENOENT) {
    say(run, format(cannot_open_destination, {dst, std::strerror(errno)}));
    return status_refused;
  }
  Folder above;
  if (!(dst_exists ? open_folder(run.dst, "", above)
                   : open_parent(dst, above))) {
    say(run, format(cannot_open_destination, {dst, std::strerror(errno)}));
    return status_refused;
  }
  Stat src_st;
  folder_stat(run.src, src_st);
  const std::vector<Identity> dst_up = folders_up(above);
  above.close();
  if (dst_exists && !dst_up.empty() && dst_up.front() == src_st.id) {
    say(run, format(same_folder, {dst}));
    return status_refused;
  }
  if (among(src_st.id, dst_up)) {
    say(run, format(destination_inside, {dst}));
    return status_refused;
  }
  if (dst_exists && !dst_up.empty() &&
      among(dst_up.front(), folders_up(run.src))) {
    say(run, format(source_inside, {src}));
    return status_refused;
  }
  return status_ok;
}

// --- 4. The walk's thread: the window filled in walk order, and emptied
// from its front into the manifest ---

void start_manifest(Run& run) {
  const struct {
    const char* name;
    int& fd;
    std::string& temporary;
    std::unique_ptr<RawOutput>& out;
    std::string header;
  } files[] = {
      {manifest_name, run.manifest_fd, run.manifest_temporary, run.manifest,
       manifest_header},
      {codes_name, run.codes_fd, run.codes_temporary, run.codes,
       csv_row({"path", "code", "count", "first line", "first offset"})},
  };
  for (const auto& f : files) {
    const std::string temporary = temporary_name_of(run.next_temporary++);
    f.temporary = temporary;
    f.fd = create_file(run.dst, temporary, 0644);
    if (f.fd < 0) {
      say(run, format(entry_failed, {f.name, std::strerror(errno)}));
      run.failed = true;
      continue;
    }
    f.out = std::make_unique<RawOutput>(f.fd, run.calls, manifest_block);
    put_text(*f.out, f.header);
  }
}

// Writes out the manifest's files and renames them into place; false when
// one failed, named.
bool finish_manifest(Run& run) {
  bool ok = true;
  const struct {
    const char* name;
    int fd;
    const std::string& temporary;
    std::unique_ptr<RawOutput>* out;
  } files[] = {
      {manifest_name, run.manifest_fd, run.manifest_temporary, &run.manifest},
      {codes_name, run.codes_fd, run.codes_temporary, &run.codes}};
  for (const auto& [name, fd, temporary, out] : files) {
    if (!*out) continue;
    RawOutput& o = **out;
    o.flush();
    int error = o.write_errno();
    if (run.calls.close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && !rename_at(run.dst, temporary, name)) {
      error = errno;
    }
    out->reset();
    if (error == 0) continue;
    remove_at(run.dst, temporary);
    say(run, format(entry_failed, {name, std::strerror(error)}));
    ok = false;
  }
  return ok;
}

// An entry done: its rows in the manifest and its result counted; the end
// of a folder: the folder's mode and times set.
void retire(Run& run, Slot& slot) {
  Entry& e = slot.entry;
  if (slot.end) {
    std::string reason;
    if (!set_folder(*e.into, "", e.st, reason)) {
      say(run, format(entry_failed, {message_path(e.output), reason}));
      ++run.counts[static_cast<int>(Result::failed)];
      run.failed = true;
    }
    return;
  }
  ++run.entries;
  ++run.counts[static_cast<int>(e.result)];
  if (e.result != Result::failed && e.result != Result::skipped) {
    run.unseen.erase(e.output);
    if (run.whole_record_ok && !run.whole_record.add(e.output)) {
      say(run, format(entry_failed, {record_name, std::strerror(errno)}));
      run.whole_record_ok = false;
    }
  }
  run.failed = run.failed || e.result == Result::failed;
  run.marked = run.marked || e.result == Result::marked || e.text_after;
  run.text_after_files += e.text_after ? 1 : 0;
  run.gaiji_files += e.gaiji != 0 ? 1 : 0;
  const std::string path = shown_utf8(e.output);
  if (run.manifest) put_text(*run.manifest, manifest_row(e, path));
  if (run.codes) {
    for (const MarkedCode& c : e.codes) {
      put_text(*run.codes,
               csv_row({path, code_hex(c), number(c.count.count),
                        number(c.count.line), number(c.count.offset)}));
    }
  }
}

constexpr auto progress_interval =
    std::chrono::milliseconds(progress_interval_ms);

// The progress line, when it is shown and its time has come.
void draw_when_due(Run& run) {
  if (run.options.progress &&
      std::chrono::steady_clock::now() - run.drawn >= progress_interval) {
    draw_progress(run);
  }
}

// Empties the window's front of the entries done, in order, until it
// holds at most limit; meanwhile converts files itself when it may
// (Run::self), or else draws the progress line.
void make_room(Run& run, std::size_t limit) {
  std::unique_lock<std::mutex> lock(run.lock);
  for (;;) {
    while (!run.slots.empty() && run.slots.front()->done) {
      const std::unique_ptr<Slot> slot = std::move(run.slots.front());
      run.slots.pop_front();
      lock.unlock();
      retire(run, *slot);
      lock.lock();
    }
    if (run.halted || run.slots.size() <= limit) break;
    if ((run.self != nullptr || run.workers == 0) && !run.jobs.empty()) {
      Slot* slot = run.jobs.front();
      run.jobs.pop_front();
      lock.unlock();
      run.own->file(slot->entry);
      ++run.files_done;
      lock.lock();
      slot->done = true;
      continue;
    }
    // Waits with the lock held since the checks above, so that no job
    // done in between goes untold; the line drawn, all is checked again.
    if (!run.options.progress) {
      run.front_done.wait(lock);
    } else if (std::chrono::steady_clock::now() - run.drawn <
               progress_interval) {
      run.front_done.wait_until(lock, run.drawn + progress_interval);
    } else {
      lock.unlock();
      draw_progress(run);
      lock.lock();
    }
  }
  lock.unlock();
  draw_when_due(run);
}

// Puts e at the window's end, a file among the jobs.
void emit(Run& run, Entry&& e, bool end = false) {
  make_room(run, window - 1);
  if (run.halted) return;
  auto slot = std::make_unique<Slot>();
  slot->entry = std::move(e);
  slot->end = end;
  const bool job = !end && slot->entry.type == Type::file &&
                   slot->entry.result == Result::pending;
  slot->done = !job;
  Slot* p = slot.get();
  std::lock_guard<std::mutex> lock(run.lock);
  run.slots.push_back(std::move(slot));
  if (job) {
    run.jobs.push_back(p);
    run.queued.notify_one();
  }
}

// At most this many folders are held open for the entries in the window
// (each one's source and output folders, two descriptors), besides those
// the walk stands in: past it, the window is emptied first.
constexpr std::size_t folders_held_limit = 256;

// The entries of the folder from, listed already, into the window in
// order, each folder's own entries after it, the folders made in dst
// under into on the way. Under a folder that could not be made, every
// entry fails.
void walk(Run& run, const std::shared_ptr<const Folder>& into,
          std::vector<Entry>& entries, bool folder_failed) {
  for (Entry& e : entries) {
    if (run.halted) return;
    e.into = into;
    if (e.result == Result::failed) {  // by stat_at
      say(run, format(entry_failed, {message_path(e.output), e.detail}));
    }
    std::vector<Entry> inner;
    std::shared_ptr<const Folder> sub, made;
    if (e.type == Type::folder && e.result == Result::pending) {
      if (run.folders_held >= folders_held_limit) make_room(run, 0);
      Folder opened;
      Stat st;
      if (!open_folder(*e.from, last_name(e.source), opened)) {
        fail(run, e, std::strerror(errno));
      } else if (!folder_stat(opened, st) || st.id != e.st.id) {
        fail(run, e, changed_during_run);
      } else {
        sub = held_folder(run, std::move(opened));
        if (!list_entries(sub, e.source, e.output, inner)) {
          fail(run, e, std::strerror(errno));
          sub.reset();
        }
      }
    }
    if (folder_failed && e.result == Result::pending) {
      fail(run, e, "its folder failed");
    } else if (e.type == Type::folder && e.result == Result::pending) {
      std::string reason;
      if (make_folder(run, *into, e.output, made, reason)) {
        e.result = Result::folder;
      } else {
        fail(run, e, reason);
      }
    }
    Entry end;
    if (made) {
      end.output = e.output;
      end.st = e.st;
      end.into = made;
    }
    emit(run, std::move(e));
    if (sub) {
      walk(run, made ? made : into, inner, !made);
      sub.reset();
    }
    if (made) emit(run, std::move(end), true);
  }
}

// As many threads convert as the process has processors: the walk's own
// among them, in the time the window leaves it, unless it draws the
// progress line.
void start_workers(Run& run, std::vector<std::thread>& pool) {
  int threads = run.options.threads > 0
                    ? run.options.threads
                    : worker_threads(run.calls.processors());
  if (threads < 1) threads = 1;
  if (!run.options.progress) --threads;
  for (int i = 0; i < threads; ++i) {
    {
      std::lock_guard<std::mutex> lock(run.lock);
      ++run.workers;
    }
    try {
      pool.emplace_back(work, std::ref(run));
    } catch (...) {  // no thread to be had: fewer do the work
      std::lock_guard<std::mutex> lock(run.lock);
      --run.workers;
      break;
    }
  }
}

}  // namespace

int rescue(const char* src, const char* dst, const SystemCalls& calls,
           const Options& options) {
  Run run(calls, options);  // its folders closed as it goes
  if (!sha256_ready()) {
    say(run, no_sha256);
    return status_refused;
  }

  const int refused = open_roots(run, src, dst);
  if (refused != status_ok) return refused;
  Stat root;
  folder_stat(run.src, root);
  const std::shared_ptr<const Folder> src_root(std::shared_ptr<void>(),
                                               &run.src);
  std::vector<Entry> top;
  if (!list_entries(src_root, "", "", top)) {
    say(run, format(cannot_open_source, {src, std::strerror(errno)}));
    return status_refused;
  }
  for (const Entry& e : top) {
    const std::string name = folded(e.output);
    const char* hold = hold_file_name();
    if (name == manifest_name || name == codes_name || name == record_name ||
        (hold != nullptr && name == hold)) {
      say(run, format(manifest_clash, {e.output}));
      return status_refused;
    }
  }
  std::string source;
  if (!absolute_path(src, source)) {
    say(run, format(cannot_open_source, {src, std::strerror(errno)}));
    return status_refused;
  }
  const bool made = !run.dst.is_open();
  if (made && !make_root(dst, run.dst)) {
    say(run, format(cannot_open_destination, {dst, std::strerror(errno)}));
    return status_refused;
  }
  // One run at a time, and the checks after the hold, so that no other
  // run's work comes between them and this run's.
  if (!hold_folder(run.dst, run.hold)) {
    say(run, format(errno == EBUSY ? destination_busy : cannot_open_destination,
                    {dst, std::strerror(errno)}));
    return status_refused;
  }
  bool fresh = made;
  if (!made) {
    if (read_record(run.dst, calls, run.earlier)) {
      if (run.earlier.source != source) {
        say(run, format(destination_of_another,
                        {dst, message_path(run.earlier.source)}));
        return status_refused;
      }
    } else if (errno != ENOENT) {
      say(run,
          format(record_unreadable, {dst, record_name, std::strerror(errno)}));
      return status_refused;
    } else {
      fresh = true;
    }
    std::string stranger;
    if (!first_stranger(run.dst, run.earlier, stranger)) {
      say(run, format(cannot_open_destination, {dst, std::strerror(errno)}));
      return status_refused;
    }
    if (!stranger.empty()) {
      say(run, format(destination_not_empty, {dst, message_path(stranger)}));
      return status_refused;
    }
  }
  if (!run.record.open(run.dst, source, fresh)) {
    say(run, format(entry_failed, {record_name, std::strerror(errno)}));
    return status_failed;
  }

  remove_temporaries(run.dst);  // those of a run before
  run.unseen = run.earlier.paths;
  run.whole_record_temporary = temporary_name_of(run.next_temporary++);
  run.whole_record_ok =
      run.whole_record.create(run.dst, run.whole_record_temporary, source);
  if (!run.whole_record_ok) {
    say(run, format(entry_failed, {record_name, std::strerror(errno)}));
  }
  start_manifest(run);
  if (options.progress) count_folder(run.src, run.total_files, run.total_bytes);
  std::vector<std::thread> pool;
  const std::shared_ptr<const Folder> dst_root(std::shared_ptr<void>(),
                                               &run.dst);
  bool no_memory = false;
  try {
    // The walk's own worker first: with none, no other is started.
    Worker self(run);
    run.own = &self;
    start_workers(run, pool);
    if (pool.empty() || !options.progress) run.self = &self;
    run.start = std::chrono::steady_clock::now();
    if (options.progress) draw_progress(run);
    walk(run, dst_root, top, false);
    {
      std::lock_guard<std::mutex> lock(run.lock);
      run.walked = true;
      run.queued.notify_all();
    }
    make_room(run, 0);
  } catch (const std::bad_alloc&) {
    // The walk cannot go on: the run ends as a killed one does, and the
    // next one finishes it. The workers use nothing of the walk's own.
    no_memory = true;
    run.halted = true;
  }
  {
    std::lock_guard<std::mutex> lock(run.lock);
    run.queued.notify_all();
  }
  for (std::thread& t : pool) t.join();
  if (run.halted) {  // as a killed run: the manifest left half written
    for (const int fd : {run.manifest_fd, run.codes_fd}) {
      if (fd >= 0) close_file(fd);
    }
    if (no_memory) write_error_text(run.calls, out_of_memory);
    return status_failed;
  }

  // The earlier runs' outputs that this run did not make, and that still
  // stand, stay in the record.
  std::vector<std::string> left(run.unseen.begin(), run.unseen.end());
  std::sort(left.begin(), left.end());
  std::uint64_t left_standing = 0;
  std::string first_left;
  for (const std::string& path : left) {
    Stat st;
    if (!stat_at(run.dst, path, st)) continue;
    if (st.kind != Type::folder && first_left.empty()) first_left = path;
    left_standing += st.kind != Type::folder ? 1 : 0;
    if (run.whole_record_ok && !run.whole_record.add(path)) {
      say(run, format(entry_failed, {record_name, std::strerror(errno)}));
      run.whole_record_ok = false;
    }
  }
  if (left_standing != 0) {
    say(run, format(earlier_outputs_left,
                    {number(left_standing), message_path(first_left)}));
  }
  // The outputs and the record on the disk before the manifest that lists
  // them takes its name. The record as this run leaves it takes the place
  // of the one it added to, which names all it does and more.
  bool manifest_ok = run.manifest && run.codes;
  if (!run.record.close()) {
    say(run, format(entry_failed, {record_name, std::strerror(errno)}));
    manifest_ok = false;
  }
  if (!run.whole_record.close()) run.whole_record_ok = false;
  if (!sync_folders(run.dst)) {
    say(run, format(entry_failed, {dst, std::strerror(errno)}));
    manifest_ok = false;
  }
  if (run.whole_record_ok &&
      !rename_at(run.dst, run.whole_record_temporary, record_name)) {
    say(run, format(entry_failed, {record_name, std::strerror(errno)}));
    run.whole_record_ok = false;
  }
  if (!run.whole_record_ok) remove_at(run.dst, run.whole_record_temporary);
  if (!finish_manifest(run)) manifest_ok = false;
  std::string reason;
  if (!set_folder(run.dst, "", root, reason)) {
    say(run, format(entry_failed, {dst, reason}));
    run.failed = true;
  }
  if (!manifest_ok) run.failed = true;

  const auto count = [&](Result r) {
    return number(run.counts[static_cast<int>(r)]);
  };
  say(run, format(summary, {number(run.entries), count(Result::folder),
                            count(Result::converted), count(Result::marked),
                            count(Result::copied), count(Result::skipped),
                            count(Result::failed)}));
  if (manifest_ok) {
    say(run, format(summary_notes,
                    {number(run.text_after_files), number(run.gaiji_files),
                     manifest_name, codes_name}));
  } else {
    say(run, summary_no_manifest);
  }
  if (run.failed) return status_failed;
  return run.marked ? status_marked : status_ok;
}

}  // namespace veldo::rescue
