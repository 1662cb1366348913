// The platform's calls on Linux and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#if VELDO_WRITER_THREAD
#include <thread>
#endif
#ifdef __linux__
#include <sched.h>
#endif

#include "driver/system.h"

namespace veldo {

namespace {

#ifdef __linux__
// Pipes are asked to hold 1 MiB: the most Linux grants a process without
// privilege (/proc/sys/fs/pipe-max-size), eight 128 KiB blocks.
constexpr int pipe_bytes = 1 << 20;

// N when path names descriptor N of this process (/dev/stdin, /dev/fd/N,
// /proc/self/fd/N), else -1.
int inherited_descriptor(const char* path) {
  if (std::strcmp(path, "/dev/stdin") == 0) return 0;
  for (const char* dir : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t n = std::strlen(dir);
    if (std::strncmp(path, dir, n) != 0) continue;
    const char* digits = path + n;
    if (*digits < '0' || *digits > '9') return -1;
    char* end = nullptr;
    const long fd = std::strtol(digits, &end, 10);
    return *end == '\0' && fd <= INT_MAX ? static_cast<int>(fd) : -1;
  }
  return -1;
}
#endif

int open_read(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
#ifdef __linux__
  // Linux opens no socket anew through its name: read the one inherited,
  // through a copy numbered above the standard descriptors.
  if (fd < 0 && errno == ENXIO) {
    const int inherited = inherited_descriptor(path);
    if (inherited >= 0) {
      const int copy = ::fcntl(inherited, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (copy >= 0) return copy;
      errno = ENXIO;
    }
  }
#endif
  return fd;
}

// call() on fd, which may be non-blocking: where it is not ready (EAGAIN),
// waits until it is (ready: POLLIN or POLLOUT) and calls again.
template <typename Call>
ssize_t when_ready(int fd, short ready, const Call& call) {
  for (;;) {
    const ssize_t n = call();
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    pollfd p{fd, ready, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

ssize_t read_fd(int fd, void* buf, std::size_t count) {
  return when_ready(fd, POLLIN, [&] { return ::read(fd, buf, count); });
}

ssize_t write_fd(int fd, const void* buf, std::size_t count) {
  return when_ready(fd, POLLOUT, [&] { return ::write(fd, buf, count); });
}

int close_fd(int fd) { return ::close(fd); }

int fstat_fd(int fd, struct stat* st) { return ::fstat(fd, st); }

FileId file_id(int, const struct stat& st) { return stat_file_id(st); }

// Buffers come from malloc, not new (std::nothrow): that one throws and
// catches inside, and where even the exception can have no memory, the C++
// runtime aborts. (Only a thread's start, below, is left to an exception.)
std::uint8_t* allocate(std::size_t size) {
  return static_cast<std::uint8_t*>(std::malloc(size));
}

void release(std::uint8_t* p) { std::free(p); }

#if VELDO_WRITER_THREAD
void* start_thread(void (*body)(void*), void* arg) {
  try {
    return new std::thread(body, arg);
  } catch (...) {  // no memory, or no thread to be had
    return nullptr;
  }
}

void join_thread(void* thread) {
  auto* t = static_cast<std::thread*>(thread);
  t->join();
  delete t;
}
#else
void* start_thread(void (*)(void*), void*) { return nullptr; }
void join_thread(void*) {}
#endif

#ifdef __linux__
int processors() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

void grow_pipe(int fd) { ::fcntl(fd, F_SETPIPE_SZ, pipe_bytes); }
#else
int processors() { return 1; }
void grow_pipe(int) {}
#endif

std::uint64_t nanoseconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(t.tv_nsec);
}

Clocks clocks() {
  return {nanoseconds(CLOCK_MONOTONIC), nanoseconds(CLOCK_THREAD_CPUTIME_ID)};
}

#ifdef __linux__
int current_processor() { return sched_getcpu(); }
#else
int current_processor() { return -1; }
#endif

// Names are shown as they were given.
const char* shown_name(const char* path, ByteBuffer&) { return path; }

}  // namespace

void take_wide_arguments(int&, char**&) {}

void prepare_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // The lowest free descriptor is the one opened: this one. A directory
    // is no input, so /dev/stdin naming a closed one fails to open like a
    // missing file.
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF &&
        ::open("/", O_RDONLY | O_DIRECTORY) < 0) {
      ::open("/dev/null", O_RDONLY);
    }
  }
}

const SystemCalls& system_calls() {
  static constexpr SystemCalls calls{
      open_read,  read_fd,  write_fd,          close_fd,     fstat_fd,
      file_id,    allocate, release,           start_thread, join_thread,
      processors, clocks,   current_processor, grow_pipe,    shown_name};
  return calls;
}

}  // namespace veldo
