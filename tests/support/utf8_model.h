// What veldo-utf8 must write and report, said plainly: a file's bytes up
// to its first Ctrl-Z, every CR LF as LF, paired and decoded code by code
// as CP932, the vendor codes as the characters of the codes veldo puts in
// their place, a mark for each code that CP932 does not decode; and the
// report of the marks and the 外字.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veldo::testing {

struct Utf8Model {
  std::string text;
  std::uint64_t marks = 0;
  std::uint64_t gaiji = 0;
  std::string report;  // what goes to standard error
};

// file: the input's bytes. device_reads: for a console, the sizes of its
// reads (the last repeating), where a CR that ends a read is an LF; empty
// for a file.
Utf8Model utf8_model(const std::string& file,
                     const std::vector<std::size_t>& device_reads = {});

}  // namespace veldo::testing
