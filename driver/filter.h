// What the program writes, defined one byte at a time: the DOS text rules
// of its input and output, and the conversion loop between them. Every
// faster path must write exactly these bytes (driver/block_filter.h).
//
// The rules run over any byte source and sink: the program's are
// RawInput and RawOutput (driver/raw_stream.h); tests use memory.
//   Input:  size_t read(uint8_t* buf, size_t count), 0 at the end.
//   Output: void put_byte(uint8_t b); bool failed() const.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/convert.h"

namespace veldo {

// Ctrl-Z: the input ends at the first one; the output closes with one.
inline constexpr std::uint8_t ctrl_z = 0x1A;

// A byte after that Ctrl-Z that loses nothing: more Ctrl-Z, to the end of
// the sector, or the NUL slack a disk image leaves. Any other is text.
constexpr bool end_padding(std::uint8_t c) { return c == ctrl_z || c == 0; }

// The input rules: bytes are delivered up to the first Ctrl-Z; a CR LF is
// delivered as one LF, also when the two arrive in different reads; any
// other CR stays. On a device (a console), a CR that ends a read is the
// user's Enter and is delivered as LF.
template <class Input>
class TextReader {
 public:
  // Reads through buf, of size bytes (at least 1).
  TextReader(Input& in, std::uint8_t* buf, std::size_t size, bool device)
      : in_(in), buf_(buf), size_(size), device_(device) {}

  // How many bytes of the input lie before the next byte to deliver: the
  // input offset of what get() delivers next.
  std::uint64_t consumed() const { return read_ + pos_ - len_; }

  // The next delivered byte, or -1 at the end of input (for ever after).
  int get() {
    if (pos_ == len_ && !fill()) return -1;
    const int c = buf_[pos_++];
    if (c == ctrl_z) {
      ended_ = true;  // nothing after it is delivered
      note_mark();
      pos_ = len_ = 0;
      return -1;
    }
    if (c == '\r') return after_cr();
    return c;
  }

  // Whether the input ended at a Ctrl-Z; its input offset; how many bytes
  // were read after it, and whether one of them is not a Ctrl-Z.
  bool at_mark() const { return at_mark_; }
  std::uint64_t mark() const { return mark_; }
  std::uint64_t read_after_mark() const { return len_after_; }
  bool text_after_mark() const { return text_after_; }

 private:
  bool fill() {
    pos_ = len_ = 0;
    if (!ended_) len_ = in_.read(buf_, size_);
    read_ += len_;
    ended_ = len_ == 0;
    return !ended_;
  }

  void note_mark() {
    at_mark_ = true;
    mark_ = consumed() - 1;
    len_after_ = len_ - pos_;
    for (std::size_t i = pos_; i < len_; ++i) {
      text_after_ |= !end_padding(buf_[i]);
    }
  }

  int after_cr() {
    if (pos_ == len_) {
      if (device_) return '\n';
      // The byte after a CR may still be in the file: look at it and
      // leave it where it is, as the first byte of the next read.
      if (!fill()) return '\r';
    }
    if (buf_[pos_] != '\n') return '\r';
    ++pos_;
    return '\n';
  }

  Input& in_;
  std::uint8_t* buf_;
  std::size_t size_;
  bool device_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t read_ = 0;  // bytes read from the input so far
  bool ended_ = false;
  bool at_mark_ = false;
  std::uint64_t mark_ = 0;
  std::uint64_t len_after_ = 0;
  bool text_after_ = false;
};

// The output rule: an LF goes out as CR LF; every other byte, CR, Ctrl-Z
// and 0x80 to 0xFF included, as it is.
template <class Output>
class TextWriter {
 public:
  explicit TextWriter(Output& out) : out_(out) {}

  void put(int c) {
    if (c == '\n') out_.put_byte('\r');
    out_.put_byte(static_cast<std::uint8_t>(c));
  }

  bool failed() const { return out_.failed(); }

 private:
  Output& out_;
};

// Text whose first %s takes arg and second %s takes arg2, each byte
// through out.put(). Any other byte passes as it is.
template <class Writer>
void put_format(Writer& out, const char* format, const char* arg,
                const char* arg2 = "") {
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      for (const char* a = arg; *a != '\0'; ++a) {
        out.put(static_cast<unsigned char>(*a));
      }
      arg = arg2;
      ++p;
    } else {
      out.put(static_cast<unsigned char>(*p));
    }
  }
}

// The next delivered byte, 0x00 to 0xFF; the end of input comes back as
// Ctrl-Z, just like a Ctrl-Z read as data.
template <class Reader>
int read_text_byte(Reader& in) {
  const int c = in.get();
  return c < 0 ? ctrl_z : c;
}

// The conversion loop, from a TextReader to a TextWriter (or to what
// takes the same bytes on to another form). Ends after writing the Ctrl-Z that
// stands for the end of input, or when output fails.
template <class Reader, class Writer>
void filter_bytes(Reader& in, Writer& out) {
  while (!out.failed()) {
    int current = read_text_byte(in);
    if (current >= 0x20) {
      if (is_lead_byte(current) == 2) {
        // The partner is taken whatever it is: a control byte, an LF, or
        // the end of input.
        int first = current;
        current = read_text_byte(in);
        if (is_trail_byte(current) == 2) convert_pair(first, current);
        out.put(first);
      }
      out.put(current);
    } else {
      out.put(current);
      if (current == ctrl_z) return;
    }
  }
}

}  // namespace veldo
