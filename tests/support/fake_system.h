// An in-memory stand-in for the system calls, with faults on demand: reads
// in chosen chunk sizes, EIO at a chosen offset, EINTR, short writes,
// ENOSPC or EPIPE at a chosen byte, a failing close, memory or a thread
// refused.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "driver/system.h"

namespace veldo::testing {

struct FakeInput {
  std::string data;
  mode_t mode = S_IFREG;
  dev_t rdev = 0;  // which device, for a character device
  FileId id{1, 10};
  // Sizes of successive reads, the last one repeating; empty: as asked.
  std::vector<std::size_t> chunks;
  // Reads stop short of this offset; the read that starts there fails
  // with EIO.
  std::size_t fail_read_at = std::string::npos;
  bool interrupt_reads = false;  // every other read fails with EINTR first
  unsigned read_pause_us = 0;    // each read waits this long, as a slow disk
  bool fail_close = false;
  int open_errno = 0;  // the open fails with it (EACCES, say)
};

struct FakeOutput {
  std::string bytes;
  mode_t mode = S_IFREG;
  dev_t rdev = 0;
  FileId id{1, 1};
  std::size_t max_write = std::string::npos;  // longest write taken at once
  // The write that would pass this many bytes fails with fail_errno.
  std::size_t fail_at = std::string::npos;
  int fail_errno = ENOSPC;
  bool interrupt_writes = false;  // every other write fails with EINTR
  bool discard = false;           // takes every write whole, keeps nothing
  std::size_t writes = 0;
  // Which thread made each write: 'w' a started thread, 'r' the other.
  std::string writers;
};

struct FakeSystem {
  // By name; "-" is standard input, descriptor 0, when it is there.
  std::map<std::string, FakeInput> files;
  FakeOutput out;  // fd 1
  FakeOutput err;  // fd 2

  // Memory: requests larger than this fail, and so does every one after
  // the first allocations_left.
  std::size_t max_allocation = std::string::npos;
  std::size_t allocations_left = std::string::npos;
  bool no_threads = false;  // a thread is never to be had
  // A thread started is held back until it is joined, as a thread whose
  // processor another program has taken.
  bool hold_threads = false;
  int processors = 2;
  // The processor time the threads use together, in hundredths of the
  // time that passes: two processors at work, unless a test says less. At
  // 100 or less, the threads run on one processor.
  int cpu_percent = 200;
  std::uint64_t wall_ns = 0;     // the clock's last reading
  std::vector<int> grown_pipes;  // descriptors asked to hold more

  // What the program did to the input.
  const FakeInput* open_file = nullptr;
  std::size_t offset = 0;  // bytes read so far
  std::size_t reads = 0;
  std::vector<std::size_t> asked;            // the count of each read
  std::vector<std::size_t> written_at_read;  // out.bytes.size() at each read
  std::size_t opens = 0;
  std::size_t closes = 0;
  bool interrupted = false;
  std::size_t allocated = 0;  // bytes held now
  std::size_t threads = 0;    // threads started
};

// Clears the fake and returns it; fake_calls() acts on it.
FakeSystem& reset_fake();
FakeSystem& fake();
const SystemCalls& fake_calls();

}  // namespace veldo::testing
