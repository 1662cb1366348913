#include "utf8/command_line.h"

#include <getopt.h>

#include <cstring>

namespace veldo {

namespace {

// getopt_long gives option i of the table as this plus i: never '?', nor
// -1.
constexpr int first_value = 256;

}  // namespace

CommandLine read_command_line(int argc, char** argv,
                              std::span<const LongOption> known) {
  option table[most_options + 1] = {};
  for (std::size_t i = 0; i < known.size() && i < most_options; ++i) {
    table[i] = {known[i].name, no_argument, nullptr,
                first_value + static_cast<int>(i)};
  }
  CommandLine line;
  opterr = 0;  // the programs tell of a wrong option themselves
  optind = 0;  // glibc's and mingw-w64's both start afresh
  // "+": getopt_long stops at a name instead of moving it to the end; it is
  // taken here and the reading goes on after it. So argv keeps its order,
  // and argv[at] is the argument each call reads (no option takes a value,
  // and a group of short ones is unknown at its first letter).
  for (;;) {
    const int at = optind == 0 ? 1 : optind;
    int index = -1;
    const int value = getopt_long(argc, argv, "+", table, &index);
    if (value == -1) {
      if (optind > at) {  // past "--": the rest are names
        line.ended = true;
        line.names_before_end = line.names.size();
        for (int i = optind; i < argc; ++i) line.names.push_back(argv[i]);
        break;
      }
      if (at >= argc) break;
      line.names.push_back(argv[at]);
      optind = at + 1;
      continue;
    }
    // getopt_long takes an option's unambiguous beginning for it.
    const std::size_t i = static_cast<std::size_t>(value - first_value);
    if (value == '?' || i >= known.size() ||
        std::strcmp(argv[at] + 2, known[i].name) != 0) {
      line.unknown = argv[at];
      break;
    }
    line.options.push_back(known[i].id);
  }
  return line;
}

}  // namespace veldo
