/*
 * Builds the text and report expected of a conversion, straight from the input bytes, for tests to
 * compare with a real run. One pass cuts the input at its first Ctrl-Z and folds line ends,
 * keeping each byte's input offset; a second pairs and decodes the codes, tallying marks and 外字 by
 * first place. The report is put together last from those tallies, and stays empty when there is
 * nothing to tell.
 */
#include "tests/support/utf8_model.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "convert/convert.h"
#include "tests/support/messages.h"
#include "utf8/cp932.h"
#include "utf8/texts.h"

namespace veldo::testing {

namespace {

void put(std::string& text, std::uint32_t v) {
  char bytes[4];
  text.append(bytes,
              static_cast<std::size_t>(utf8::put_utf8(v, bytes) - bytes));
}

struct First {
  std::uint64_t count = 0, line = 0, offset = 0;
};

std::string padded(std::uint64_t v, std::size_t width) {
  std::string s = std::to_string(v);
  return std::string(width > s.size() ? width - s.size() : 0, ' ') + s;
}

// A single byte is padded to the five columns of a pair, so "86   " lines up with "86 9F".
std::string code_bytes(unsigned code) {
  char text[16];
  if (code >= 0x100) {
    std::snprintf(text, sizeof text, "%02X %02X", (code >> 8) & 0xFF,
                  code & 0xFF);
  } else {
    std::snprintf(text, sizeof text, "%02X   ", code & 0xFF);
  }
  return text;
}

}  // namespace

Utf8Model utf8_model(const std::string& file,
                     const std::vector<std::size_t>& device_reads, bool regular,
                     const std::string& name) {
  // The bytes delivered, each with the offset of the input byte it stands
  // for.
  const std::string text = file.substr(0, file.find('\x1A'));
  // Entry n is true when a read ends after n bytes; the extra entry is for a read ending with the
  // text.
  std::vector<bool> read_ends(text.size() + 1, false);
  if (!device_reads.empty()) {
    std::size_t at = 0;
    for (std::size_t k = 0; at < text.size(); ++k) {
      at = std::min(at + device_reads[std::min(k, device_reads.size() - 1)],
                    file.size());
      // A read may run past the Ctrl-Z, so its end can lie beyond the text.
      if (at <= text.size()) read_ends[at] = true;
    }
  }
  std::vector<std::pair<int, std::uint64_t>> bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int c = static_cast<unsigned char>(text[i]);
    // Tested before CR LF, and the LF is not skipped: "A\r\nB" in reads of 2 gives two LFs.
    if (c == '\r' && read_ends[i + 1] && !device_reads.empty()) {
      bytes.push_back({'\n', i});
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      bytes.push_back({'\n', i});
      ++i;
    } else {
      bytes.push_back({c, i});
    }
  }

  Utf8Model model;
  std::map<unsigned, First> marked;
  First gaiji;
  std::uint64_t line = 1;
  const auto count = [&](First& first, std::uint64_t offset) {
    if (first.count++ == 0) {
      first.line = line;
      first.offset = offset;
    }
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto [c, offset] = bytes[i];
    const int next = i + 1 < bytes.size() ? bytes[i + 1].first : -1;
    std::uint32_t v = 0;
    bool decoded = false;
    unsigned code = static_cast<unsigned>(c);
    // A lead without a trail is marked alone and the next byte is read afresh: 81 0D 0A gives a
    // mark, then an LF.
    if (utf8::is_cp932_lead(c) && next >= 0 && utf8::is_cp932_trail(next)) {
      int first = c;
      int second = next;
      convert_pair(first, second);  // veldo's code for a vendor code
      v = utf8::cp932_pairs[utf8::cp932_lead_index[first]]
                           [utf8::cp932_trail_index[second]];
      decoded = v != 0;
      // Taken from c and next, not from the converted first and second, so the report names the
      // bytes in the file.
      code = static_cast<unsigned>(c << 8 | next);
      if (decoded && c >= 0xF0 && c <= 0xF9) count(gaiji, offset);
      ++i;
    } else if (!utf8::is_cp932_lead(c)) {
      v = utf8::single_scalar(c);
      // A scalar of 0 means undecoded, except below 0x80, where NUL is itself.
      decoded = c < 0x80 || v != 0;
    }
    if (!decoded) {
      v = utf8::mark_scalar;
      ++model.marks;
      count(marked[code], offset);
    }
    put(model.text, v);
    // Advanced after counting, so a code is reported on the line it stands in.
    if (v == '\n') ++line;
  }
  model.gaiji = gaiji.count;

  // Text after the mark: a byte that is neither a Ctrl-Z nor a NUL, the
  // padding of a sector or of a disk image's slack.
  const std::size_t mark = file.find('\x1A');
  model.text_after = regular && mark != std::string::npos &&
                     file.find_first_not_of(std::string("\x1A\0", 2), mark) !=
                         std::string::npos;
  if (model.marks == 0 && gaiji.count == 0 && !model.text_after) return model;
  model.report =
      format(model.marks != 0 || model.text_after ? utf8::report_heading
                                                  : utf8::report_gaiji_heading,
             {name});
  if (model.marks != 0) {
    std::uint64_t most = 0;
    for (const auto& [code, first] : marked) most = std::max(most, first.count);
    // The largest count sets the column: with counts 9 and 12, the 9 is written " 9".
    const std::size_t width = std::to_string(most).size();
    model.report += format(utf8::report_marks, {std::to_string(model.marks)});
    for (const auto& [code, first] : marked) {
      model.report +=
          format(utf8::report_code,
                 {code_bytes(code), padded(first.count, width),
                  std::to_string(first.line), std::to_string(first.offset)});
    }
  }
  if (gaiji.count != 0) {
    model.report += format(utf8::report_gaiji, {std::to_string(gaiji.count),
                                                std::to_string(gaiji.line),
                                                std::to_string(gaiji.offset)});
  }
  if (model.text_after) {
    // Counts all bytes after the Ctrl-Z, padding too: for "ab", three Ctrl-Zs and "x", 6 - 2 - 1 =
    // 3.
    model.report +=
        format(utf8::report_end_mark,
               {std::to_string(mark), std::to_string(file.size() - mark - 1)});
  }
  return model;
}

}  // namespace veldo::testing
