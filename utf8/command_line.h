// The command lines of veldo-utf8 and veldo-rescue, read by getopt_long:
// long options only, each written whole ("--help", never "--he"), taken
// wherever they stand until "--"; every other argument, "-" among them, a
// name. The arguments stay in their order (on Windows, as
// take_wide_arguments made them).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace veldo {

// An option a program takes: its name without "--", and the number the
// program knows it by.
struct LongOption {
  const char* name;
  int id;
};

struct CommandLine {
  // The options given, by id, in their order.
  std::vector<int> options;
  // The names, in their order.
  std::vector<const char*> names;
  // Whether "--" ended the options, and how many names stood before it.
  bool ended = false;
  std::size_t names_before_end = 0;
  // The first argument that is an option the program does not take, as
  // it was written; nothing after it is read. nullptr when there is none.
  const char* unknown = nullptr;
};

// Reads argv[1] to argv[argc - 1] for the options known.
CommandLine read_command_line(int argc, char** argv,
                              std::span<const LongOption> known);

}  // namespace veldo
