// The input file and standard output as bytes: descriptors, their kinds
// and identities, reads and writes retried and buffered, and their errors.
// No text rule is applied here: driver/filter.h holds those.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/byte_buffer.h"
#include "driver/system.h"

namespace veldo {

enum class InputKind { file, pipe, device };

// How much is read, converted and written at a time.
inline constexpr std::size_t default_block = 128 * 1024;

class RawOutput;

class RawInput {
 public:
  // Opens path for reading. A directory is not an input: it fails like a
  // missing file. ok() tells whether the open succeeded, open_errno() why
  // not (EISDIR for a directory).
  RawInput(const char* path, const SystemCalls& calls);
  // Reads the descriptor fd, open already (standard input), and closes it
  // at the end. One that is not open, or holds the directory that stands
  // for a closed standard stream, fails with EBADF.
  RawInput(int fd, const SystemCalls& calls);
  ~RawInput();
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

  bool ok() const { return fd_ >= 0; }
  int open_errno() const { return open_errno_; }
  InputKind kind() const { return kind_; }
  FileId id() const { return id_; }
  // The file's length when it was opened (0 for what is not a file).
  off_t size() const { return size_; }
  const SystemCalls& calls() const { return calls_; }

  // Up to count bytes as they are in the file, retried on EINTR. 0 at the
  // end of the file, after an error and for ever after either.
  std::size_t read(std::uint8_t* buf, std::size_t count);

  // The input's first bytes, up to count, read ahead and served again by
  // the reads after: of a file, as many reads as it takes; of a pipe, a
  // socket or a device, what one read brings, so that no more is waited
  // for than before (a writer that keeps its end open after the Ctrl-Z,
  // a terminal's first line). Less when less memory can be had; nothing
  // after a read. Empty when the input is empty.
  std::span<const std::uint8_t> peek(std::size_t count);
  // Whether what peek() gave is the whole input.
  bool peeked_whole() const { return peek_whole_; }

  // Writes out this output before each read, so that a terminal shows all
  // the text so far before the program waits for more.
  void tie(RawOutput* out) { tie_ = out; }

  // Whether a read failed; its errno.
  bool failed() const { return read_errno_ != 0; }
  int read_errno() const { return read_errno_; }

  // Closes the file: 0, or -1 when the system refuses (errno in
  // close_errno()). Every later read() gives 0.
  int close();
  int close_errno() const { return close_errno_; }

 private:
  void take(int fd);

  const SystemCalls& calls_;
  int fd_ = -1;
  InputKind kind_ = InputKind::file;
  FileId id_;
  off_t size_ = 0;
  bool ended_ = false;
  int read_errno_ = 0;
  int close_errno_ = 0;
  RawOutput* tie_ = nullptr;
  int open_errno_ = 0;
  bool read_any_ = false;  // peek() comes before every read
  ByteBuffer peeked_;
  std::size_t peek_size_ = 0;
  std::size_t peek_pos_ = 0;
  bool peek_whole_ = false;
  void take_kind(const struct stat& st);
};

class RawOutput {
 public:
  RawOutput(int fd, const SystemCalls& calls,
            std::size_t capacity = default_block);
  RawOutput(const RawOutput&) = delete;
  RawOutput& operator=(const RawOutput&) = delete;

  void put_byte(std::uint8_t b) {
    buf_[len_++] = b;
    if (len_ == buf_.size()) flush();
  }
  void put_bytes(const std::uint8_t* p, std::size_t n);

  // Writes out what the buffer holds. After a failed write nothing more is
  // written; failed() and write_errno() tell.
  void flush();

  bool failed() const { return write_errno_ != 0; }
  int write_errno() const { return write_errno_; }
  // A terminal, a printer, a serial line: someone may be watching, so each
  // block goes out as soon as it is converted, on this thread. The null
  // device is not one: it takes the path of a file.
  bool watched() const { return watched_; }
  // A regular file, and which one.
  bool regular() const { return regular_; }
  FileId id() const { return id_; }
  const SystemCalls& calls() const { return calls_; }

 private:
  void write_all(const std::uint8_t* p, std::size_t n);

  const SystemCalls& calls_;
  int fd_;
  ByteBuffer buf_;
  std::size_t len_ = 0;
  int write_errno_ = 0;
  bool watched_ = false;
  bool regular_ = false;
  FileId id_;
};

}  // namespace veldo
