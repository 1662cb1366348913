#include "utf8/report.h"

#include <charconv>
#include <cstring>
#include <initializer_list>

#include "utf8/texts.h"

namespace veldo::utf8 {

namespace {

// A number in decimal, or a code's bytes in hexadecimal, padded.
struct Field {
  char text[24] = {};
};

Field decimal(std::uint64_t v, std::size_t width = 0) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  const std::size_t n = static_cast<std::size_t>(end - digits);
  Field field;
  const std::size_t pad = width > n ? width - n : 0;
  std::memset(field.text, ' ', pad);
  std::memcpy(field.text + pad, digits, n);
  return field;
}

// "85 40", or "A0" padded to the same width.
Field hexadecimal(Code code) {
  constexpr char hex[] = "0123456789ABCDEF";
  Field field;
  char* s = field.text;
  if (code >= 0x100) {
    *s++ = hex[code >> 12];
    *s++ = hex[code >> 8 & 0xF];
    *s++ = ' ';
  }
  *s++ = hex[code >> 4 & 0xF];
  *s++ = hex[code & 0xF];
  while (s < field.text + 5) *s++ = ' ';
  return field;
}

// The longest line: the longest text with every %s a whole field.
constexpr std::size_t line_room =
    sizeof report_untold + 4 * sizeof(Field::text);
static_assert(sizeof report_untold >= sizeof report_code &&
              sizeof report_untold >= sizeof report_heading &&
              sizeof report_untold >= sizeof report_gaiji);

// One line: format with each %s in turn replaced by the next field.
void put_line(ReportSink sink, void* context, const char* format,
              std::initializer_list<Field> fields) {
  char line[line_room];
  std::size_t n = 0;
  const Field* next = fields.begin();
  for (const char* f = format; *f != 0; ++f) {
    if (f[0] == '%' && f[1] == 's' && next != fields.end()) {
      for (const char* s = next++->text; *s != 0; ++s) line[n++] = *s;
      ++f;
    } else {
      line[n++] = *f;
    }
  }
  sink(context, line, n);
}

std::size_t digits(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// The heading and a line per marked code; nothing when none was marked.
void write_marks(const Tally& tally, ReportSink sink, void* context) {
  if (tally.marks() == 0) return;
  // The counts are right-aligned in one column.
  std::uint64_t most = tally.untold().count;
  tally.for_each([&](Code, const CodeCount& count) {
    if (count.count > most) most = count.count;
  });
  const std::size_t width = digits(most);
  put_line(sink, context, report_heading, {decimal(tally.marks())});
  tally.for_each([&](Code code, const CodeCount& count) {
    put_line(sink, context, report_code,
             {hexadecimal(code), decimal(count.count, width),
              decimal(count.line), decimal(count.offset)});
  });
  const CodeCount& untold = tally.untold();
  if (untold.count != 0) {
    put_line(sink, context, report_untold,
             {decimal(untold.count, width), decimal(untold.line),
              decimal(untold.offset)});
  }
}

}  // namespace

void write_report(const Tally& tally, ReportSink sink, void* context) {
  write_marks(tally, sink, context);
  const CodeCount& gaiji = tally.gaiji();
  if (gaiji.count != 0) {
    put_line(
        sink, context, report_gaiji,
        {decimal(gaiji.count), decimal(gaiji.line), decimal(gaiji.offset)});
  }
}

}  // namespace veldo::utf8
