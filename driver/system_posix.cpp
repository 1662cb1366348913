// The platform's calls on Linux and other POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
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
  // Linux opens no socket anew through its name: read the one inherited.
  if (fd < 0 && errno == ENXIO) {
    const int inherited = inherited_descriptor(path);
    if (inherited >= 0) {
      const int copy = ::fcntl(inherited, F_DUPFD_CLOEXEC, 0);
      if (copy >= 0) return copy;
      errno = ENXIO;
    }
  }
#endif
  return fd;
}

ssize_t read_fd(int fd, void* buf, std::size_t count) {
  return ::read(fd, buf, count);
}

ssize_t write_fd(int fd, const void* buf, std::size_t count) {
  return ::write(fd, buf, count);
}

int close_fd(int fd) { return ::close(fd); }

int fstat_fd(int fd, struct stat* st) { return ::fstat(fd, st); }

std::uint8_t* allocate(std::size_t size) {
  return new (std::nothrow) std::uint8_t[size];
}

void release(std::uint8_t* p) { delete[] p; }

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

// Names are shown as they were given.
const char* shown_name(const char* path, ByteBuffer&) { return path; }

}  // namespace

void take_wide_arguments(int&, char**&) {}

void prepare_standard_streams() {}

const SystemCalls& system_calls() {
  static constexpr SystemCalls calls{
      open_read, read_fd,      write_fd,    close_fd,   fstat_fd,  allocate,
      release,   start_thread, join_thread, processors, grow_pipe, shown_name};
  return calls;
}

}  // namespace veldo
