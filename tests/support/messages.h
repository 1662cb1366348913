// A message of the program's texts as it is written: name in place of its
// first %s; as DOS text, every LF as CR LF.
#pragma once

#include <initializer_list>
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

// A text with each %s in turn replaced by the next of args; any %s past
// them stays as it is.
inline std::string format(const char* text,
                          std::initializer_list<std::string> args) {
  std::string s = text;
  std::size_t at = 0;
  for (const std::string& arg : args) {
    at = s.find("%s", at);
    if (at == std::string::npos) break;
    s.replace(at, 2, arg);
    at += arg.size();
  }
  return s;
}

}  // namespace veldo::testing
