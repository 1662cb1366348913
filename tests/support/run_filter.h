// The byte loop over memory, and the program's conversion over a file of
// the fake system calls: what each writes to standard output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "driver/kernels/kernels.h"
#include "tests/support/fake_system.h"

namespace veldo::testing {

// The byte loop over the file's bytes in its pieces, read through a buffer
// of block bytes; with the device's CR rule when the file's mode says so.
std::string run_bytes(const FakeInput& file, std::size_t block);

// filter_blocks with kernel and blocks of block bytes; the writer thread
// starts once writer_after bytes have gone out.
std::string run_blocks(const FakeInput& file, const BlockKernel& kernel,
                       std::size_t block,
                       std::size_t writer_after = std::string::npos);

// The same over the fake as it is set up, its file "in" to its standard
// output (which holds what went out).
void run_blocks_on_fake(const BlockKernel& kernel, std::size_t block,
                        std::size_t writer_after);

// What veldo-utf8's conversion wrote to standard output and standard
// error, and its status, with blocks of block bytes.
struct Utf8Run {
  std::string out;
  std::string err;
  int status;
};
// cpu_percent is the fake's (FakeSystem::cpu_percent).
Utf8Run run_utf8(const FakeInput& file, std::size_t block,
                 std::size_t writer_after = std::string::npos,
                 int cpu_percent = FakeSystem{}.cpu_percent);

// The read sizes that split a text of length bytes where cuts says: bit
// i set, a read ends after byte i. Empty for no cut.
std::vector<std::size_t> reads_cut_at(std::size_t cuts, std::size_t length);

// A regular file holding data, read in pieces of the sizes chunks gives
// (the last repeating; empty: as asked).
FakeInput file_of(std::string data, std::vector<std::size_t> chunks = {});

// The converted text the byte loop writes for raw read in one piece: what
// every other way of reading and converting must match.
std::string reference(const std::string& raw);

}  // namespace veldo::testing
