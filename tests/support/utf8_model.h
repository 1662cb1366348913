// What veldo-utf8 must write, said plainly: veldo's output up to its first
// Ctrl-Z, every CR LF as LF, decoded code by code as CP932, a mark for
// each code that CP932 does not decode.
#pragma once

#include <cstdint>
#include <string>

namespace veldo::testing {

struct Utf8Model {
  std::string text;
  std::uint64_t marks = 0;
};

// dos: what veldo writes for some input.
Utf8Model utf8_model(const std::string& dos);

}  // namespace veldo::testing
