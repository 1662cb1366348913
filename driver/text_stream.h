// DOS text streams over the platform's calls: the input and output halves
// of the text rules that the manual page states (docs/veldo.1, Text
// rules). The input delivers CR LF as one LF; the output writes LF as
// CR LF.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "driver/byte_buffer.h"
#include "driver/system.h"

namespace veldo {

enum class InputKind { file, pipe, device };

inline constexpr std::size_t default_block = 128 * 1024;

class InputText {
 public:
  // Opens path for reading. A directory is not an input: it fails like a
  // missing file. ok() tells whether the open succeeded.
  InputText(const char* path, const SystemCalls& calls,
            std::size_t block = default_block);
  ~InputText();
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;

  bool ok() const { return fd_ >= 0; }
  InputKind kind() const { return kind_; }
  FileId id() const { return id_; }
  // The file's length when it was opened (0 for what is not a file).
  off_t size() const { return size_; }

  // The next delivered byte, or -1 at the end of input (for ever after).
  int get() {
    if (pos_ == len_ && !fill()) return -1;
    const int c = buf_[pos_++];
    if (c == 0x1A) return end_here();
    if (c == '\r') return after_cr();
    return c;
  }

  // The block path's read: up to count raw file bytes, retried on EINTR.
  // 0 at the end of the file or after an error; no text rule is applied.
  std::size_t read_raw(std::uint8_t* buf, std::size_t count);

  // The block path met the 0x1A: nothing more is read.
  void stop() { ended_ = true; }

  // Flush this output before each read (for an interactive output).
  void tie(class OutputText* out) { tie_ = out; }

  // Whether a read failed; its errno.
  bool failed() const { return read_errno_ != 0; }
  int read_errno() const { return read_errno_; }

  // Closes the file: 0, or -1 when the system refuses (errno in
  // close_errno()). Every later get() reports the end of input.
  int close();
  int close_errno() const { return close_errno_; }

 private:
  bool fill();
  int end_here();
  int after_cr();

  const SystemCalls& calls_;
  int fd_ = -1;
  InputKind kind_ = InputKind::file;
  FileId id_;
  off_t size_ = 0;
  std::size_t block_;
  ByteBuffer buf_;  // taken at the first get(): the block path has its own
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool ended_ = false;
  int read_errno_ = 0;
  int close_errno_ = 0;
  OutputText* tie_ = nullptr;
};

class OutputText {
 public:
  OutputText(int fd, const SystemCalls& calls,
             std::size_t capacity = default_block);
  OutputText(const OutputText&) = delete;
  OutputText& operator=(const OutputText&) = delete;

  // One byte under the text rule: LF goes out as CR LF.
  void put(int c) {
    if (c == '\n') put_byte('\r');
    put_byte(static_cast<std::uint8_t>(c));
  }

  // Text whose first %s takes arg and second %s takes arg2, each byte
  // through put(). Any other byte, 0x80 to 0xFF included, passes as it is.
  void put_format(const char* format, const char* arg, const char* arg2 = "");

  // Bytes already in their written form, with no text rule applied.
  void put_bytes(const std::uint8_t* p, std::size_t n);

  // Writes out what the buffer holds. After a failed write nothing more is
  // written; failed() and write_errno() tell.
  void flush();

  bool failed() const { return write_errno_ != 0; }
  int write_errno() const { return write_errno_; }
  bool interactive() const { return interactive_; }
  // A regular file, and which one.
  bool regular() const { return regular_; }
  FileId id() const { return id_; }
  const SystemCalls& calls() const { return calls_; }

 private:
  void put_byte(std::uint8_t b) {
    buf_[len_++] = b;
    if (len_ == buf_.size()) flush();
  }
  void write_all(const std::uint8_t* p, std::size_t n);

  const SystemCalls& calls_;
  int fd_;
  ByteBuffer buf_;
  std::size_t len_ = 0;
  int write_errno_ = 0;
  bool interactive_ = false;
  bool regular_ = false;
  FileId id_;
};

}  // namespace veldo
