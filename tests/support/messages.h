// A message of the program's texts as it is written: name in place of its
// first %s; as DOS text, every LF as CR LF.
#pragma once

#include <string>

namespace veldo::testing {

inline std::string written_message(const char* format, const std::string& name,
                                   bool dos_text = true) {
  std::string text;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      text.append(name);
      ++p;
    } else {
      if (dos_text && *p == '\n') text.push_back('\r');
      text.push_back(*p);
    }
  }
  return text;
}

}  // namespace veldo::testing
