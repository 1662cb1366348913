#include "driver/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#if VELDO_WRITER_THREAD
#include <thread>
#endif

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace veldo {

namespace {

#ifndef _WIN32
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
    return *end == '\0' && fd <= 1 << 20 ? static_cast<int>(fd) : -1;
  }
  return -1;
}
#endif

#ifdef _WIN32
// The UTF-8 of a wide string, or of a UTF-8 string the wide one; nullptr
// when there is no memory or it does not convert.
char* to_utf8(const wchar_t* w) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  char* s = n > 0 ? new (std::nothrow) char[n] : nullptr;
  if (s != nullptr &&
      WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, nullptr, nullptr) != n) {
    delete[] s;
    s = nullptr;
  }
  return s;
}

wchar_t* to_wide(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  wchar_t* w = n > 0 ? new (std::nothrow) wchar_t[n] : nullptr;
  if (w != nullptr && MultiByteToWideChar(CP_UTF8, 0, s, -1, w, n) != n) {
    delete[] w;
    w = nullptr;
  }
  return w;
}

// Names are UTF-8 (take_wide_arguments): opened through the wide call.
int open_read(const char* path) {
  wchar_t* const w = to_wide(path);
  if (w == nullptr) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::_wopen(w, _O_RDONLY | _O_BINARY);
  delete[] w;
  return fd;
}

const char* shown_name(const char* path, ByteBuffer& room);
#else
int open_read(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_BINARY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // Linux opens no socket anew through its name: read the one inherited.
  if (fd < 0 && errno == ENXIO) {
    const int inherited = inherited_descriptor(path);
    if (inherited >= 0) {
      const int copy = ::fcntl(inherited, F_DUPFD_CLOEXEC, 0);
      if (copy >= 0) return copy;
      errno = ENXIO;
    }
  }
  return fd;
}

const char* shown_name(const char* path, ByteBuffer&) { return path; }
#endif

#ifdef _WIN32
// The C runtime's calls take and give int counts; a block is far smaller.
ssize_t read_fd(int fd, void* buf, std::size_t count) {
  return ::_read(fd, buf, static_cast<unsigned>(count));
}

ssize_t write_fd(int fd, const void* buf, std::size_t count) {
  return ::_write(fd, buf, static_cast<unsigned>(count));
}
#else
ssize_t read_fd(int fd, void* buf, std::size_t count) {
  return ::read(fd, buf, count);
}

ssize_t write_fd(int fd, const void* buf, std::size_t count) {
  return ::write(fd, buf, count);
}
#endif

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
#endif

#if defined(__linux__)
int processors() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

void grow_pipe(int fd) { ::fcntl(fd, F_SETPIPE_SZ, 1 << 20); }
#else
int processors() { return 1; }
void grow_pipe(int) {}
#endif

#if !VELDO_WRITER_THREAD
// Debian's MinGW-w64 compilers default to the win32 thread model, whose
// C++ library has no std::thread: Windows builds run on one thread.
void* start_thread(void (*)(void*), void*) { return nullptr; }
void join_thread(void*) {}
#endif

}  // namespace

void take_wide_arguments(int& argc, char**& argv) {
#ifdef _WIN32
  int n = 0;
  wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return;
  char** const args = new (std::nothrow) char*[n + 1];
  bool whole = args != nullptr;
  for (int i = 0; whole && i < n; ++i) whole = (args[i] = to_utf8(wide[i]));
  LocalFree(wide);
  if (!whole) return;  // what was taken stays until the process ends
  args[n] = nullptr;
  argc = n;
  argv = args;
#else
  (void)argc;
  (void)argv;
#endif
}

void prepare_standard_streams() {
#ifdef _WIN32
  // The streams apply the text rules themselves: the C runtime must not
  // add a CR of its own.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
#endif
}

const SystemCalls& system_calls() {
  static constexpr SystemCalls calls{
      open_read, read_fd,      write_fd,    close_fd,   fstat_fd,  allocate,
      release,   start_thread, join_thread, processors, grow_pipe, shown_name};
  return calls;
}

bool ByteBuffer::take(const SystemCalls& calls, std::size_t size) {
  give_back();
  data_ = calls.allocate(size);
  if (data_ == nullptr) return false;
  calls_ = &calls;
  size_ = size;
  return true;
}

void ByteBuffer::take_up_to(const SystemCalls& calls, std::size_t size) {
  for (; size > 1; size /= 2) {
    if (take(calls, size)) return;
  }
  data_ = &own_;
  size_ = 1;
}

void ByteBuffer::give_back() {
  if (calls_ != nullptr) calls_->release(data_);
  calls_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

FileId file_id(const struct stat& st) { return {st.st_dev, st.st_ino}; }

#ifdef _WIN32
namespace {

const char* shown_name(const char* path, ByteBuffer& room) {
  wchar_t* const w = to_wide(path);
  if (w == nullptr) return path;
  constexpr UINT shift_jis = 932;
  const int n =
      WideCharToMultiByte(shift_jis, 0, w, -1, nullptr, 0, "?", nullptr);
  const bool done = n > 0 &&
                    room.take(system_calls(), static_cast<std::size_t>(n)) &&
                    WideCharToMultiByte(shift_jis, 0, w, -1,
                                        reinterpret_cast<char*>(room.data()), n,
                                        "?", nullptr) == n;
  delete[] w;
  return done ? reinterpret_cast<const char*>(room.data()) : path;
}

}  // namespace
#endif

}  // namespace veldo
