#include "driver/text_stream.h"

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

// Writes bytes to fd whole, retrying short writes and EINTR. Returns 0, or
// the errno of the write that failed.
int write_fully(const SystemCalls& calls, int fd, const std::uint8_t* p,
                std::size_t n) {
  while (n > 0) {
    const ssize_t w = calls.write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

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

InputText::InputText(const char* path, const SystemCalls& calls,
                     std::size_t block)
    : calls_(calls), block_(block) {
  const int fd = calls_.open_read(path);
  if (fd < 0) return;
  struct stat st {};
  if (calls_.fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    calls_.close(fd);
    return;
  }
  fd_ = fd;
  id_ = file_id(st);
  if (S_ISREG(st.st_mode)) size_ = st.st_size;
  kind_ = S_ISREG(st.st_mode)   ? InputKind::file
          : S_ISCHR(st.st_mode) ? InputKind::device
                                : InputKind::pipe;
  if (S_ISFIFO(st.st_mode)) calls_.grow_pipe(fd);
}

InputText::~InputText() {
  if (fd_ >= 0) calls_.close(fd_);
}

std::size_t InputText::read_raw(std::uint8_t* buf, std::size_t count) {
  if (ended_ || fd_ < 0) return 0;
  if (tie_ != nullptr) tie_->flush();
  ssize_t n;
  do {
    n = calls_.read(fd_, buf, count);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (n < 0) read_errno_ = errno != 0 ? errno : EIO;
    ended_ = true;
    return 0;
  }
  return static_cast<std::size_t>(n);
}

bool InputText::fill() {
  if (buf_.size() == 0) buf_.take_up_to(calls_, block_);
  const std::size_t n = read_raw(buf_.data(), buf_.size());
  if (n == 0) return false;
  pos_ = 0;
  len_ = n;
  return true;
}

int InputText::end_here() {
  ended_ = true;
  pos_ = len_;
  return -1;
}

int InputText::after_cr() {
  if (pos_ == len_) {
    // A console read ends where the user pressed Enter.
    if (kind_ == InputKind::device) return '\n';
    // The byte after a CR may still be in the file: look at it and leave
    // it where it is, as the first byte of the next block.
    if (!fill()) return '\r';
  }
  if (buf_[pos_] != '\n') return '\r';
  ++pos_;
  return '\n';
}

int InputText::close() {
  ended_ = true;
  pos_ = len_ = 0;
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  if (calls_.close(fd) != 0) {
    close_errno_ = errno;
    return -1;
  }
  return 0;
}

OutputText::OutputText(int fd, const SystemCalls& calls, std::size_t capacity)
    : calls_(calls), fd_(fd) {
  buf_.take_up_to(calls_, capacity);
  struct stat st {};
  if (calls_.fstat(fd, &st) != 0) return;
  interactive_ = S_ISCHR(st.st_mode);
  regular_ = S_ISREG(st.st_mode);
  id_ = file_id(st);
  if (S_ISFIFO(st.st_mode)) calls_.grow_pipe(fd);
}

void OutputText::put_format(const char* format, const char* arg,
                            const char* arg2) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      for (const char* a = arg; *a != '\0'; ++a) {
        put(static_cast<unsigned char>(*a));
      }
      arg = arg2;
      ++p;
    } else {
      put(static_cast<unsigned char>(*p));
    }
  }
}

void OutputText::put_bytes(const std::uint8_t* p, std::size_t n) {
  if (len_ == 0 && n >= buf_.size()) {
    write_all(p, n);  // no copy for a whole block
    return;
  }
  if (n <= buf_.size() - len_) {
    std::memcpy(buf_.data() + len_, p, n);
    len_ += n;
    if (len_ == buf_.size()) flush();
    return;
  }
  flush();
  if (n >= buf_.size()) {
    write_all(p, n);
  } else {
    std::memcpy(buf_.data(), p, n);
    len_ = n;
  }
}

void OutputText::flush() {
  write_all(buf_.data(), len_);
  len_ = 0;
}

void OutputText::write_all(const std::uint8_t* p, std::size_t n) {
  if (write_errno_ != 0 || n == 0) return;
  write_errno_ = write_fully(calls_, fd_, p, n);
}

}  // namespace veldo
