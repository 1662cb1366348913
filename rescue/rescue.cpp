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
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "rescue/checks.h"
#include "rescue/manifest.h"
#include "rescue/names.h"
#include "rescue/progress.h"
#include "rescue/record.h"
#include "rescue/run.h"
#include "rescue/sha256.h"
#include "rescue/texts.h"
#include "rescue/tree.h"
#include "rescue/worker.h"

namespace veldo::rescue {

namespace {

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
  const std::vector<OutputName> written = output_names(names);
  entries.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    Entry& entry = entries.emplace_back();
    entry.from = from;
    entry.source = join(source, names[i]);
    entry.output = join(output, written[i].written);
    entry.after_output = join(output, written[i].after_end);
    if (written[i].renamed) entry.source_name_hex = hex_bytes(names[i]);
    // A name listed twice (as a system that cannot spell a name lists
    // two: wine, each byte of a Shift JIS name as U+FFFD) opens the same
    // file twice, and the other never: neither is taken.
    if ((i > 0 && names[i - 1] == names[i]) ||
        (i + 1 < names.size() && names[i + 1] == names[i])) {
      entry.result = Result::failed;
      entry.detail = "listed twice under one name";
      continue;
    }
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
  const bool made = e.result != Result::failed && e.result != Result::skipped;
  for (const std::string* path : {&e.output, &e.after_output}) {
    const auto earlier = run.earlier.paths.find(*path);
    if (earlier != run.earlier.paths.end()) earlier->second = Met::reached;
  }
  for (const Entry* out = made ? &e : nullptr; out; out = out->after.get()) {
    // (Found, not added: the workers look the paths up meanwhile.)
    const auto earlier = run.earlier.paths.find(out->output);
    if (earlier != run.earlier.paths.end()) earlier->second = Met::made;
    if (run.whole_record_ok && !run.whole_record.add(out->output)) {
      say(run, format(entry_failed, {record_name, std::strerror(errno)}));
      run.whole_record_ok = false;
    }
  }
  run.failed = run.failed || e.result == Result::failed;
  run.marked = run.marked || e.result == Result::marked || e.text_after;
  run.text_after_files += e.text_after ? 1 : 0;
  run.gaiji_files += e.gaiji != 0 ? 1 : 0;
  write_rows(run, e);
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
  std::string source;
  const int taken = take_destination(run, top, src, dst, source);
  if (taken != status_ok) return taken;

  remove_temporaries(run.dst);  // those of a run before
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
    if (no_memory) write_all(run.calls, standard_error, out_of_memory);
    return status_failed;
  }

  // The earlier runs' outputs that this run did not make, and that still
  // stand, stay in the record.
  std::vector<std::string> left;
  for (const auto& [path, met] : run.earlier.paths) {
    if (met != Met::made) left.push_back(path);
  }
  std::sort(left.begin(), left.end());
  std::uint64_t left_standing = 0;
  std::string first_left;
  for (const std::string& path : left) {
    Stat st;
    if (!stat_at(run.dst, path, st)) continue;
    // Told only when its source is gone: a failed entry is told already.
    const bool gone = run.earlier.paths.at(path) == Met::not_yet;
    if (gone && st.kind != Type::folder && first_left.empty()) {
      first_left = path;
    }
    left_standing += gone && st.kind != Type::folder ? 1 : 0;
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
