#include "rescue/run.h"

#include "driver/program.h"
#include "rescue/names.h"
#include "rescue/texts.h"

namespace veldo::rescue {

// A message on standard error, over the progress line where it stands.
void say(Run& run, const std::string& text) {
  std::lock_guard<std::mutex> lock(run.say_lock);
  write_all(run.calls, standard_error,
            (run.line_shown ? std::string("\r\x1b[K") : "") + text);
  run.line_shown = false;
}

void fail(Run& run, Entry& entry, const std::string& reason) {
  entry.result = Result::failed;
  entry.detail = reason;
  say(run, format(entry_failed, {message_path(entry.output), reason}));
}

}  // namespace veldo::rescue
