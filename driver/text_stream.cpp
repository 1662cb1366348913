#include "driver/text_stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace veldo {

namespace {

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
  id_ = calls_.file_id(fd, st);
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
  id_ = calls_.file_id(fd, st);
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
