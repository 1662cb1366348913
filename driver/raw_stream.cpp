#include "driver/raw_stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace veldo {

namespace {

// Whether st is the null device: nobody watches what goes there.
bool null_device(const SystemCalls& calls, const struct stat& st) {
  const int fd = calls.open_read("/dev/null");
  if (fd < 0) return false;
  struct stat null {};
  const bool same = calls.fstat(fd, &null) == 0 && S_ISCHR(null.st_mode) &&
                    null.st_rdev == st.st_rdev;
  calls.close(fd);
  return same;
}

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

RawInput::RawInput(const char* path, const SystemCalls& calls) : calls_(calls) {
  const int fd = calls_.open_read(path);
  if (fd >= 0) take(fd);
}

RawInput::RawInput(int fd, const SystemCalls& calls) : calls_(calls) {
  if (fd >= 0) take(fd);
}

void RawInput::take(int fd) {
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

RawInput::~RawInput() {
  if (fd_ >= 0) calls_.close(fd_);
}

std::size_t RawInput::read(std::uint8_t* buf, std::size_t count) {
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

int RawInput::close() {
  ended_ = true;
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  if (calls_.close(fd) != 0) {
    close_errno_ = errno;
    return -1;
  }
  return 0;
}

RawOutput::RawOutput(int fd, const SystemCalls& calls, std::size_t capacity)
    : calls_(calls), fd_(fd) {
  buf_.take_up_to(calls_, capacity);
  struct stat st {};
  if (calls_.fstat(fd, &st) != 0) return;
  watched_ = S_ISCHR(st.st_mode) && !null_device(calls_, st);
  regular_ = S_ISREG(st.st_mode);
  id_ = calls_.file_id(fd, st);
  if (S_ISFIFO(st.st_mode)) calls_.grow_pipe(fd);
}

void RawOutput::put_bytes(const std::uint8_t* p, std::size_t n) {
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

void RawOutput::flush() {
  write_all(buf_.data(), len_);
  len_ = 0;
}

void RawOutput::write_all(const std::uint8_t* p, std::size_t n) {
  if (write_errno_ != 0 || n == 0) return;
  write_errno_ = write_fully(calls_, fd_, p, n);
}

}  // namespace veldo
