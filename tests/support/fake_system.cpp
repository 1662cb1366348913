#include "tests/support/fake_system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace veldo::testing {

namespace {

constexpr int input_fd = 3;

FakeSystem the_fake;
// The writer thread writes while the reading thread reads: the output
// is read and written under this lock.
std::mutex output_lock;
// Whether this thread is one the fake started.
thread_local bool on_started_thread = false;

int fake_open(const char* path) {
  auto it = the_fake.files.find(path);
  if (it == the_fake.files.end() || it->second.open_errno != 0) {
    errno = it == the_fake.files.end() ? ENOENT : it->second.open_errno;
    return -1;
  }
  the_fake.open_file = &it->second;
  the_fake.offset = 0;
  ++the_fake.opens;
  return input_fd;
}

// Standard input, descriptor 0, is the file "-", opened when it is first
// asked about.
int input_of(int fd) {
  if (fd != 0) return fd;
  const auto it = the_fake.files.find("-");
  if (it == the_fake.files.end()) return fd;
  if (the_fake.open_file == nullptr && the_fake.closes == 0) {
    the_fake.open_file = &it->second;
    the_fake.offset = 0;
    ++the_fake.opens;
  }
  return input_fd;
}

ssize_t fake_read(int fd, void* buf, std::size_t count) {
  fd = input_of(fd);
  const FakeInput* in = the_fake.open_file;
  if (fd != input_fd || in == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (in->interrupt_reads && (the_fake.interrupted = !the_fake.interrupted)) {
    errno = EINTR;
    return -1;
  }
  if (in->read_pause_us > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(in->read_pause_us));
  }
  the_fake.asked.push_back(count);
  if (!in->chunks.empty()) {
    const std::size_t k = std::min(the_fake.reads, in->chunks.size() - 1);
    count = std::min(count, in->chunks[k]);
  }
  ++the_fake.reads;
  {
    const std::lock_guard<std::mutex> hold(output_lock);
    the_fake.written_at_read.push_back(the_fake.out.bytes.size());
  }
  const std::size_t left = in->data.size() - the_fake.offset;
  std::size_t n = std::min(count, left);
  if (in->fail_read_at != std::string::npos &&
      the_fake.offset + n > in->fail_read_at) {
    // Delivers what lies before the bad place, then fails there.
    if (the_fake.offset >= in->fail_read_at) {
      errno = EIO;
      return -1;
    }
    n = in->fail_read_at - the_fake.offset;
  }
  std::memcpy(buf, in->data.data() + the_fake.offset, n);
  the_fake.offset += n;
  return static_cast<ssize_t>(n);
}

ssize_t fake_write(int fd, const void* buf, std::size_t count) {
  FakeOutput* out = fd == 1 ? &the_fake.out : fd == 2 ? &the_fake.err : nullptr;
  if (out == nullptr) {
    errno = EBADF;
    return -1;
  }
  const std::lock_guard<std::mutex> hold(output_lock);
  ++out->writes;
  out->writers.push_back(on_started_thread ? 'w' : 'r');
  if (out->discard) return static_cast<ssize_t>(count);
  if (out->interrupt_writes && out->writes % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  const std::size_t n = std::min(count, out->max_write);
  if (out->fail_at != std::string::npos &&
      out->bytes.size() + n > out->fail_at) {
    // Takes what fits, then fails, as a filling disk does.
    const std::size_t fits = out->fail_at - out->bytes.size();
    if (fits > 0) {
      out->bytes.append(static_cast<const char*>(buf), fits);
      return static_cast<ssize_t>(fits);
    }
    errno = out->fail_errno;
    return -1;
  }
  out->bytes.append(static_cast<const char*>(buf), n);
  return static_cast<ssize_t>(n);
}

int fake_close(int fd) {
  fd = input_of(fd);
  if (fd != input_fd || the_fake.open_file == nullptr) {
    errno = EBADF;
    return -1;
  }
  ++the_fake.closes;
  const bool fail = the_fake.open_file->fail_close;
  the_fake.open_file = nullptr;
  if (fail) {
    errno = EIO;
    return -1;
  }
  return 0;
}

int fake_fstat(int fd, struct stat* st) {
  *st = {};
  fd = input_of(fd);
  if (fd == 1 || fd == 2) {
    const FakeOutput& out = fd == 1 ? the_fake.out : the_fake.err;
    st->st_mode = out.mode;
    st->st_rdev = out.rdev;
    st->st_dev = out.id.device;
    st->st_ino = out.id.inode;
    st->st_size = static_cast<off_t>(out.bytes.size());
    return 0;
  }
  if (fd != input_fd || the_fake.open_file == nullptr) {
    errno = EBADF;
    return -1;
  }
  st->st_mode = the_fake.open_file->mode;
  st->st_rdev = the_fake.open_file->rdev;
  st->st_dev = the_fake.open_file->id.device;
  st->st_ino = the_fake.open_file->id.inode;
  st->st_size = static_cast<off_t>(the_fake.open_file->data.size());
  return 0;
}

// Each allocation keeps its size in front of it, so that what is held can
// be counted. Both threads of a run may allocate.
std::mutex memory_lock;

std::uint8_t* fake_allocate(std::size_t size) {
  const std::lock_guard<std::mutex> hold(memory_lock);
  if (size > the_fake.max_allocation || the_fake.allocations_left == 0) {
    return nullptr;
  }
  if (the_fake.allocations_left != std::string::npos) {
    --the_fake.allocations_left;
  }
  auto* p = new std::uint8_t[size + sizeof(std::size_t)];
  std::memcpy(p, &size, sizeof size);
  the_fake.allocated += size;
  return p + sizeof(std::size_t);
}

void fake_release(std::uint8_t* p) {
  if (p == nullptr) return;
  const std::lock_guard<std::mutex> hold(memory_lock);
  p -= sizeof(std::size_t);
  std::size_t size;
  std::memcpy(&size, p, sizeof size);
  the_fake.allocated -= size;
  delete[] p;
}

// The started thread's body, and whether it may run yet.
struct StartedThread {
  void (*body)(void*);
  void* arg;
};
StartedThread started;
std::atomic<bool> held_may_run{false};

void run_started(void*) {
  on_started_thread = true;
  if (the_fake.hold_threads) held_may_run.wait(false);
  started.body(started.arg);
}

// Real threads, counted, unless they are refused.
void* fake_start_thread(void (*body)(void*), void* arg) {
  if (the_fake.no_threads) return nullptr;
  started = {body, arg};
  held_may_run = false;
  void* const thread = system_calls().start_thread(run_started, nullptr);
  if (thread != nullptr) ++the_fake.threads;
  return thread;
}

// What fake_fstat put in st.
FileId fake_file_id(int, const struct stat& st) { return stat_file_id(st); }

void fake_join_thread(void* thread) {
  held_may_run = true;
  held_may_run.notify_all();
  system_calls().join_thread(thread);
}

int fake_processors() { return the_fake.processors; }

// Each reading, on either thread, a millisecond on, and the reading
// thread's processor time on by the share the fake gives.
std::mutex clock_lock;
thread_local std::uint64_t thread_cpu_ns = 0;

Clocks fake_clocks() {
  const std::lock_guard<std::mutex> hold(clock_lock);
  the_fake.wall_ns += 1000000;
  thread_cpu_ns += 10000 * static_cast<std::uint64_t>(the_fake.cpu_percent);
  return {the_fake.wall_ns, thread_cpu_ns};
}

// The threads on one processor when their share is no more than one, else
// each on its own.
int fake_current_processor() {
  return the_fake.cpu_percent > 100 && on_started_thread ? 1 : 0;
}

const char* fake_shown_name(const char* path, ByteBuffer&) { return path; }

void fake_grow_pipe(int fd) { the_fake.grown_pipes.push_back(fd); }

}  // namespace

FakeSystem& reset_fake() {
  the_fake = FakeSystem{};
  return the_fake;
}

FakeSystem& fake() { return the_fake; }

const SystemCalls& fake_calls() {
  static const SystemCalls calls{fake_open,
                                 fake_read,
                                 fake_write,
                                 fake_close,
                                 fake_fstat,
                                 fake_file_id,
                                 fake_allocate,
                                 fake_release,
                                 fake_start_thread,
                                 fake_join_thread,
                                 fake_processors,
                                 fake_clocks,
                                 fake_current_processor,
                                 fake_grow_pipe,
                                 fake_shown_name};
  return calls;
}

}  // namespace veldo::testing
