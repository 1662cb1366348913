// The command lines of veldo-utf8 and veldo-rescue, read by getopt_long:
// long options only, each written whole ("--help", never "--he"), taken
// wherever they stand until "--"; every other argument, "-" among them, a
// name. The arguments stay in their order (on Windows, as
// take_wide_arguments made them).
#pragma once

#include <cstddef>
#include <span>

namespace veldo {

// An option a program takes: its name without "--", and the number the
// program knows it by.
struct LongOption {
  const char* name;
  int id;
};

// Up to N things kept in their order, and how many there were: what a
// command line holds, in no memory but its own, so that reading one asks
// for none (a program under a small limit of memory still says why it
// stops, and never aborts for an exception it had no room to throw).
template <typename T, std::size_t N>
class Few {
 public:
  void push_back(T t) {
    if (count_ < N) items_[count_] = t;
    ++count_;
  }
  // How many were given; the first N of them are kept.
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + (count_ < N ? count_ : N); }

 private:
  T items_[N] = {};
  std::size_t count_ = 0;
};

// The options a program may take at most.
inline constexpr std::size_t most_options = 8;

struct CommandLine {
  // The options given, by id, in their order.
  Few<int, most_options> options;
  // The names, in their order: no program takes more than three.
  Few<const char*, 3> names;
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
