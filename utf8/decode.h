// veldo-utf8's decoder: a file's Shift JIS text, read as CP932 into UTF-8
// Unix text. Every code that CP932 does not decode comes out as one mark,
// 〓 (U+3013), and goes into a tally for the report.
//
// It pairs bytes as CP932 does, from the first byte on (0xA1 to 0xDF are
// always half-width katakana), and reads the 41 vendor codes of veldo's
// tables as the characters veldo gives them (cp932.h):
//  - a lead byte and a trail byte after it are one code: their character,
//    or one mark;
//  - a lead byte with no trail byte after it (a line end, a control byte,
//    or the end of the text) is one code on its own, marked, and the byte
//    after it is decoded by itself, so no line end is lost;
//  - any other byte is one code: itself below 0x80, a half-width katakana,
//    or one mark (0x80, 0xA0, 0xFD to 0xFF).
// 外字 (lead bytes 0xF0 to 0xF9 with a trail) are decoded as CP932 has
// them, to private-use characters, and counted apart.
// The text ends where the caller stops: the driver cuts it at the first
// 0x1A. Line numbers count the LFs written: the text starts on line 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/system.h"
#include "utf8/cp932.h"
#include "utf8/fast.h"

namespace veldo::utf8 {

// UTF-8 bytes written per byte taken, at most: a half-width katakana or a
// marked single byte becomes three.
inline constexpr std::size_t max_utf8_per_byte = max_utf8_per_code;

// The room a call that takes n bytes needs at out: the byte held over from
// the call before (a lead, or a CR) may be written with them. finish()
// needs output_bound(0). The fast path needs no more: it stores four
// bytes for a code of up to three, and 64 for a chunk of ASCII, but only
// where at least two more bytes of the call follow, whose room covers it.
constexpr std::size_t output_bound(std::size_t n) {
  return max_utf8_per_byte * (n + 1);
}

// A marked code: a single byte (0x80 to 0xFF, a lead byte alone included)
// or a pair, lead << 8 | trail.
using Code = std::uint16_t;

// What the tally knows of a code.
struct CodeCount {
  std::uint64_t count = 0;   // 0: not seen
  std::uint64_t line = 0;    // of its first occurrence
  std::uint64_t offset = 0;  // input byte offset of its first occurrence
};

// The marked codes, each with its count and first occurrence. Its memory is
// taken a row of codes at a time (one lead's pairs, or the single bytes),
// at the first mark in that row, through the platform's allocate call.
// When memory is refused, no more is asked for: codes of rows not yet held
// go into a few places the tally holds itself, and once those are taken,
// into one count of codes not told apart. The number of marks is always
// whole.
class Tally {
 public:
  // Codes the tally keeps in its own places, without memory.
  static constexpr int spare_places = 16;

  explicit Tally(const SystemCalls& calls) : calls_(calls) {}
  ~Tally();
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;

  void add(Code code, std::uint64_t line, std::uint64_t offset);
  // One 外字, decoded and not marked.
  void add_gaiji(std::uint64_t line, std::uint64_t offset);

  // Every mark made, told apart or not.
  std::uint64_t marks() const { return marks_; }
  // The code's count, or nullptr when it was never marked or not told
  // apart.
  const CodeCount* find(Code code) const;
  // The marks of codes that no memory was left to tell apart: how many,
  // and the first of them.
  const CodeCount& untold() const { return untold_; }
  // The 外字 decoded: how many, and the first of them.
  const CodeCount& gaiji() const { return gaiji_; }

  // Calls f(code, count) for each code told apart, in code order.
  template <typename F>
  void for_each(F f) const;

 private:
  static constexpr int row_count = cp932_lead_count + 1;  // row 0: bytes
  struct Place {
    std::size_t row;
    std::size_t column;
  };
  static Place place_of(Code code);
  static Code code_at(std::size_t row, std::size_t column);
  static std::size_t row_size(std::size_t row);
  CodeCount* entry(Code code);
  void add_count(Code code, const CodeCount& count);

  struct Spare {
    Code code;
    CodeCount count;
  };

  const SystemCalls& calls_;
  CodeCount* rows_[row_count] = {};
  bool refused_ = false;
  Spare spares_[spare_places] = {};
  int spares_taken_ = 0;
  CodeCount untold_;
  CodeCount gaiji_;
  std::uint64_t marks_ = 0;
};

template <typename F>
void Tally::for_each(F f) const {
  // The spares in code order: a row is either held or in the spares.
  Spare spares[spare_places] = {};
  int n = 0;
  for (int i = 0; i < spares_taken_; ++i) {
    int j = n++;
    for (; j > 0 && spares[j - 1].code > spares_[i].code; --j) {
      spares[j] = spares[j - 1];
    }
    spares[j] = spares_[i];
  }
  int next = 0;
  for (std::size_t row = 0; row < row_count; ++row) {
    if (const CodeCount* counts = rows_[row]) {
      for (std::size_t column = 0; column < row_size(row); ++column) {
        if (counts[column].count != 0) f(code_at(row, column), counts[column]);
      }
    }
    for (; next < n && place_of(spares[next].code).row == row; ++next) {
      f(spares[next].code, spares[next].count);
    }
  }
}

class Decoder {
 public:
  // kernel: the fast path's loop for one instruction set (fast.h); the
  // tests choose each in turn.
  explicit Decoder(const SystemCalls& calls,
                   const CodeKernel& kernel = best_code_kernel())
      : tally_(calls), run_chunks_(kernel.run) {}

  // The raw form: n bytes of the file as it is (line ends as in the file),
  // which stand at input byte offset `offset`, right after those of the
  // call before. A CR that an LF directly follows is dropped, across calls
  // too. Writes at most output_bound(n) bytes at out and returns the end of
  // what it wrote. A lead or a CR at the end waits for the next call.
  std::uint8_t* raw(const std::uint8_t* p, std::size_t n, std::uint64_t offset,
                    std::uint8_t* out);
  // The same, a byte at a time: it defines what raw() writes.
  std::uint8_t* raw_bytewise(const std::uint8_t* p, std::size_t n,
                             std::uint64_t offset, std::uint8_t* out);

  // The delivered form: one byte c (0x00 to 0xFF) as the DOS text reader
  // delivers it, CR LF already one LF; offset is that of the input byte
  // that stands for it (for such an LF, the CR's). No byte is dropped.
  // Writes at most output_bound(1) bytes.
  std::uint8_t* delivered(int c, std::uint64_t offset, std::uint8_t* out);

  // The end of the text: a lead still waiting is a code on its own, a CR
  // still waiting is written. At most output_bound(0) bytes.
  std::uint8_t* finish(std::uint8_t* out);

  const Tally& tally() const { return tally_; }
  bool marked() const { return tally_.marks() != 0; }

 private:
  std::uint8_t* take(int c, std::uint64_t offset, std::uint8_t* out);
  std::uint8_t* take_raw(int c, std::uint64_t offset, std::uint8_t* out);
  std::uint8_t* mark(Code code, std::uint64_t offset, std::uint8_t* out);
  bool holding() const { return lead_ >= 0 || cr_; }

  Tally tally_;
  std::uint64_t line_ = 1;
  int lead_ = -1;  // a lead waiting for the byte after it
  std::uint64_t lead_offset_ = 0;
  bool cr_ = false;  // a CR waiting to see whether an LF follows
  FastLoop run_chunks_;
};

}  // namespace veldo::utf8
