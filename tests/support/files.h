// A file's bytes read and written whole, for the tests that make trees.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace veldo::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p,
                       const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

}  // namespace veldo::testing
