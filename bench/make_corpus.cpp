// Writes realistic Shift JIS text to standard output: paragraphs of kana,
// kanji and ASCII with half-width katakana, tables drawn with the vendor
// box-drawing codes, formulas with the vendor symbols.
//
//   veldo_corpus SIZE [crlf|lf|dense|cp932] [SEED]   SIZE in bytes, or with
//                                                  K, M, G
//
// dense: lines of 40 vendor codes each, with CR LF. cp932: the CR LF text
// with the vendor codes of the two tables as veldo converts them, which
// every CP932 decoder decodes whole.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus.h"

namespace {

std::uint64_t parse_size(const char* s) {
  char* end = nullptr;
  std::uint64_t n = std::strtoull(s, &end, 10);
  switch (*end) {
    case 'G':
      n <<= 10;
      [[fallthrough]];
    case 'M':
      n <<= 10;
      [[fallthrough]];
    case 'K':
      n <<= 10;
      break;
    default:
      break;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SIZE [crlf|lf|dense|cp932] [SEED]\n",
                 argv[0]);
    return 2;
  }
  const std::uint64_t size = parse_size(argv[1]);
  const std::string kind = argc < 3 ? "crlf" : argv[2];
  using veldo_bench::cut_at_code;
  veldo_bench::Writer w(
      kind != "lf",
      argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 1,
      kind == "dense", kind == "cp932");
  std::string out;
  std::uint64_t written = 0;
  while (written < size) {
    out += w.chunk();
    if (out.size() >= (1 << 20) || written + out.size() >= size) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(out.size(), size - written));
      cut_at_code(out, n);
      if (std::fwrite(out.data(), 1, n, stdout) != n) return 1;
      written += n;
      out.clear();
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
