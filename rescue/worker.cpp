#include "rescue/worker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "driver/filter.h"
#include "rescue/after_end.h"
#include "rescue/looks.h"
#include "rescue/names.h"
#include "rescue/sha256.h"
#include "rescue/stage.h"
#include "utf8/detect.h"

namespace veldo::rescue {

namespace {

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

  // Of n bytes taken: how many are text, before the end mark, and where
  // the bytes after it begin (n when none is).
  struct Taken {
    std::size_t text;
    std::size_t after;
  };
  // hash: the bytes go into sha here, not by a stage of their own.
  Taken take(const std::uint8_t* p, std::size_t n, bool hash = true) {
    if (hash) sha.update(p, n);
    size += n;
    Taken t{0, 0};
    if (!ended) {
      const void* mark = std::memchr(p, ctrl_z, n);
      if (mark == nullptr) return {n, n};
      t.text =
          static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - p);
      t.after = t.text + 1;
      ended = true;
    }
    after_end += n - t.after;
    for (std::size_t i = t.after; i < n && !text_after; ++i) {
      text_after = !end_padding(p[i]);
    }
    return t;
  }
};

// The marks and 外字 a decoder counted, as e's.
void tally_into(const utf8::Tally& marks, Entry& e) {
  e.marks = marks.marks();
  marks.for_each([&](utf8::Code code, const utf8::CodeCount& count) {
    e.codes.push_back({code, count, false});
  });
  if (marks.untold().count != 0) e.codes.push_back({0, marks.untold(), true});
  e.gaiji = marks.gaiji().count;
}

// A file bigger than this gets its stages (stage.h): for less, a thread
// costs more than it gives.
constexpr std::uint64_t big_file = 4 * read_block;

bool all_zero(const std::uint8_t* p, std::size_t n) {
  if (n == 0) return false;
  return p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
}

}  // namespace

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

// Whether the output an earlier run left under e's name holds exactly
// bytes, and takes e's mode and times: then it stays as it is.
bool Worker::same_as_earlier(const Entry& e, const std::string& bytes) {
  const int fd = open_file(*e.into, last_name(e.output));
  if (fd < 0) return false;
  Stat st;
  bool same =
      file_stat(fd, st) && st.kind == Type::file && st.size == bytes.size();
  for (std::size_t at = 0; same && at < bytes.size();) {
    const std::size_t want = std::min(buf_.size(), bytes.size() - at);
    const ssize_t n = read_full(run_.calls, fd, buf_.data(), want);
    same = n == static_cast<ssize_t>(want) &&
           std::memcmp(buf_.data(), bytes.data() + at, want) == 0;
    at += want;
  }
  same = same && set_file(fd, e.st);
  close_file(fd);
  return same;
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
bool Worker::put_in_place(Entry& e, const std::string& path, int out,
                          const std::string& temporary) {
  const std::string name = last_name(path);
  int error = 0;
  if (!set_file(out, e.st)) error = errno;
  if (run_.calls.close(out) != 0 && error == 0) error = errno;
  const bool earlier = run_.earlier.paths.count(path) != 0;
  if (error == 0 && !earlier && !run_.record.add(path)) error = errno;
  // An earlier run's output goes first, so that the new one takes a free
  // name: a rename over a file makes ext4 write that file's data at once.
  if (error == 0 && earlier && !remove_at(*e.into, name) && errno != ENOENT) {
    error = errno;
  }
  if (error == 0 && !rename_new(*e.into, temporary, name)) error = errno;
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
  const utf8::Verdict verdict = utf8::verdict(head_text, whole);
  const Looks looks = verdict.looks;
  const bool ambiguous = verdict.ambiguous;
  // A file read whole whose output an earlier run made: its output is
  // gathered in memory first, and where the earlier one holds the same
  // bytes, that one stays, and nothing is written (a rerun of a tree of
  // small files then writes, and frees, no file's blocks).
  const bool gathered = head_bytes < buf_.size() && !halting &&
                        run_.earlier.paths.count(e.output) != 0;
  std::string temporary;
  int out = gathered ? -1 : create_temporary(*e.into, temporary);
  if (!gathered && out < 0) {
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
  AfterEnd after_end(calls);
  std::string after_temporary;
  const auto make_after = [&] {
    return create_temporary(*e.into, after_temporary);
  };
  Sha256 written_sha;  // of a conversion: a copy's is its source's
  std::unique_ptr<RawOutput> output =
      std::make_unique<RawOutput>(out, calls, 0);
  // The stages of a big file (stage.h): the source's digest, and a
  // conversion's output, each on a thread of its own. (After what they
  // use, so that they go before it.)
  std::unique_ptr<Stage> hashing, writing;
  // Fails e, its temporaries gone.
  const auto abandon = [&](const std::string& reason) {
    hashing.reset();  // (what they hold is taken first)
    writing.reset();
    if (after_end.fd() >= 0) close_file(after_end.fd());
    if (!after_temporary.empty()) remove_at(*e.into, after_temporary);
    give_up(e, in, out, temporary, reason);
  };
  std::string held;  // the output gathered
  const auto put = [&](const std::uint8_t* p, std::size_t n) {
    if (convert) written_sha.update(p, n);
    if (gathered) {
      held.append(reinterpret_cast<const char*>(p), n);
    } else {
      output->put_bytes(p, n);
    }
  };
  // Where there is a second processor and a thread for them.
  if (!gathered && st.size > big_file && calls.processors() > 1) {
    try {
      hashing = std::make_unique<Stage>(
          [&](const std::uint8_t* p, std::size_t k) {
            pass.sha.update(p, k);
            return true;
          },
          buf_.size());
      if (convert) {
        writing = std::make_unique<Stage>(
            [&](const std::uint8_t* p, std::size_t k) {
              written_sha.update(p, k);
              output->put_bytes(p, k);
              return !output->failed();
            },
            decoded_.size());
      }
    } catch (...) {  // the worker's own thread does what they cannot
    }
  }
  const auto decode = [&](const auto& into) {
    std::uint8_t* room = writing ? writing->take() : decoded_.data();
    const auto k = static_cast<std::size_t>(into(room) - room);
    if (writing) {
      writing->give(k);
    } else {
      put(room, k);
    }
  };
  const auto output_failed = [&] {
    return writing ? writing->failed() : output->failed();
  };
  bool holes = false;
  // The block read: the head in buf_, then, with a stage that hashes the
  // source, each in one of its buffers, given to it once decoded.
  const std::uint8_t* block = buf_.data();
  bool staged = false;
  std::size_t n = head_bytes;
  for (;;) {
    const std::uint64_t offset = pass.size;
    const SourcePass::Taken taken = pass.take(block, n, !staged);
    run_.bytes_done += n;
    if (!convert && !gathered && all_zero(block, n)) {
      // A block of zeros is left as a hole, so that a disk image or a
      // sparse file takes no more room than its source's.
      if (!skip_output(out, n)) {
        abandon(std::strerror(errno));
        return;
      }
      holes = true;
    } else if (!convert) {
      put(block, n);
    } else {
      if (taken.text > 0) {
        decode([&](std::uint8_t* room) {
          return decoder.raw(block, taken.text, offset, room);
        });
      }
      if (taken.after < n &&
          !after_end.take(block + taken.after, n - taken.after,
                          offset + taken.after, make_after)) {
        if (staged) hashing->give(n);
        abandon(std::strerror(errno));
        return;
      }
    }
    if (staged) hashing->give(n);
    if (output_failed() || n < buf_.size()) break;
    std::uint8_t* room = hashing ? hashing->take() : buf_.data();
    staged = hashing != nullptr;
    const ssize_t r = read_full(calls, in, room, buf_.size());
    n = r < 0 ? 0 : static_cast<std::size_t>(r);
    if (r < 0 || n == 0) {
      if (staged) hashing->give(0);
      if (r < 0) {
        abandon(std::strerror(errno));
        return;
      }
      break;
    }
    block = room;
  }
  if (convert && !output_failed()) {
    decode([&](std::uint8_t* room) { return decoder.finish(room); });
  }
  // All taken: the digests and the output are this thread's again.
  if (hashing) hashing->finish();
  if (writing) writing->finish();
  hashing.reset();
  writing.reset();
  if (holes && !output->failed() && !set_length(out, pass.size)) {
    abandon(std::strerror(errno));
    return;
  }
  output->flush();
  if (output->failed()) {
    abandon(std::strerror(output->write_errno()));
    return;
  }
  if (!after_end.finish()) {
    abandon(std::strerror(errno));
    return;
  }
  Stat after;
  if (!file_stat(in, after)) after = {};
  close_file(in);
  in = -1;
  e.size = pass.size;
  e.sha256 = pass.sha.hex();
  e.output_sha256 = convert ? written_sha.hex() : e.sha256;
  std::string after_sha256;
  if (after_end.kept()) after_sha256 = after_end.digest();
  if (e.sha256.empty() || e.output_sha256.empty() ||
      (after_end.kept() && after_sha256.empty())) {
    abandon("no SHA-256 to be had");
    return;
  }
  // A source that changed under the run, in its length, its time or its
  // place, makes no output: what was read may be neither the old file
  // nor the new.
  if (after.id != st.id || after.size != st.size ||
      after.modified.seconds != st.modified.seconds ||
      after.modified.nanoseconds != st.modified.nanoseconds ||
      pass.size != st.size) {
    abandon(changed_during_run);
    return;
  }
  if (convert) {
    tally_into(decoder.tally(), e);
    e.after_end = pass.after_end;
    e.text_after = pass.text_after;
    e.result = e.marks != 0 ? Result::marked : Result::converted;
    if (ambiguous) e.detail = "ambiguous";
  } else {
    e.result = Result::copied;
    e.detail = std::string(looks_name(looks));
  }
  if (gathered) {
    if (!after_end.kept() && same_as_earlier(e, held)) {
      e.output_size = held.size();
      ++run_.whole;
      e.hashed = true;
      return;
    }
    out = create_temporary(*e.into, temporary);
    if (out < 0) {
      abandon(std::strerror(errno));
      return;
    }
    output = std::make_unique<RawOutput>(out, calls, 0);
    output->put_bytes(reinterpret_cast<const std::uint8_t*>(held.data()),
                      held.size());
    output->flush();
    if (output->failed()) {
      abandon(std::strerror(output->write_errno()));
      return;
    }
  }
  Stat written;
  if (file_stat(out, written)) e.output_size = written.size;
  // The text after the end mark in place first, then the output it
  // belongs to: no output stands without the text it lost.
  if (after_end.kept()) {
    auto kept = std::make_unique<Entry>();
    kept->output = e.after_output;
    // Its name is never the source's: the row gives the source's.
    kept->source_name_hex = hex_bytes(last_name(e.source));
    kept->result = Result::after_end;
    kept->detail = e.output;
    kept->hashed = true;
    kept->size = e.size;
    kept->sha256 = e.sha256;
    kept->output_sha256 = after_sha256;
    if (file_stat(after_end.fd(), written)) kept->output_size = written.size;
    tally_into(after_end.tally(), *kept);
    const Result result = e.result;
    if (!put_in_place(e, e.after_output, after_end.fd(), after_temporary)) {
      close_file(out);  // e failed, named
      remove_at(*e.into, temporary);
      return;
    }
    e.result = result;
    e.after_text = after_end.text_bytes();
    e.after = std::move(kept);
  }
  const Result result = e.result;
  if (!put_in_place(e, e.output, out, temporary)) {
    if (e.after) remove_at(*e.into, last_name(e.after_output));
    e.after.reset();
    return;
  }
  e.result = result;
  ++run_.whole;
  e.hashed = true;
}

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

}  // namespace veldo::rescue
