// A worker: one file of the run at a time, read once, converted or
// copied into a temporary, and put in place under its output name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rescue/run.h"

namespace veldo::rescue {

class Worker {
 public:
  explicit Worker(Run& run)
      : run_(run), buf_(read_block), decoded_(utf8::output_bound(read_block)) {}

  // Converts or copies e, or fails it, named; memory refused fails it.
  void file(Entry& e);

 private:
  void take(Entry& e);
  // What became of the output: written, and in place or not.
  bool put_in_place(Entry& e, const std::string& path, int out,
                    const std::string& temporary);
  int create_temporary(const Folder& into, std::string& temporary);
  bool same_as_earlier(const Entry& e, const std::string& bytes);
  void give_up(Entry& e, int in, int out, const std::string& temporary,
               const std::string& reason);

  Run& run_;
  std::vector<std::uint8_t> buf_;
  std::vector<std::uint8_t> decoded_;  // a block decoded
};

// Takes the window's files one by one until the walk is over and none is
// left, or the run halts: the body of each worker thread.
void work(Run& run);

}  // namespace veldo::rescue
