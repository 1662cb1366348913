#include "rescue/run.h"

#include <cstdio>

#include "rescue/names.h"
#include "rescue/texts.h"

namespace veldo::rescue {

std::string format(const char* text, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      out += *arg++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

std::string last_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void write_error_text(const SystemCalls& calls, std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    const ssize_t w = calls.write(standard_error, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// A message on standard error, over the progress line where it stands.
void say(Run& run, const std::string& text) {
  std::lock_guard<std::mutex> lock(run.say_lock);
  write_error_text(run.calls,
                   (run.line_shown ? std::string("\r\x1b[K") : "") + text);
  run.line_shown = false;
}

void fail(Run& run, Entry& entry, const std::string& reason) {
  entry.result = Result::failed;
  entry.detail = reason;
  say(run, format(entry_failed, {message_path(entry.output), reason}));
}

std::string number(std::uint64_t n) { return std::to_string(n); }

}  // namespace veldo::rescue
