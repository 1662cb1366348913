// veldo-rescue: a folder of old Shift JIS files mirrored as UTF-8 text,
// with a manifest of every entry; the originals are only ever read.

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "driver/program.h"
#include "rescue/interrupt.h"
#include "rescue/rescue.h"
#include "rescue/texts.h"
#include "rescue/tree.h"

namespace {

void write_text(int fd, std::string_view text) {
  const veldo::SystemCalls& calls = veldo::system_calls();
  veldo::RawOutput out(fd, calls, 0);
  out.put_bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                text.size());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veldo::rescue;
  veldo::prepare_standard_streams();
  veldo::take_wide_arguments(argc, argv);
  // The options, then the two folders; "--" ends the options.
  const char* folders[2] = {};
  int count = 0;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
    } else if (options && std::strcmp(arg, "--help") == 0) {
      write_text(veldo::standard_output, usage_text);
      return veldo::status_ok;
    } else if (options && std::strcmp(arg, "--version") == 0) {
      write_text(veldo::standard_output,
                 std::string("veldo-rescue ") + VELDO_VERSION + "\n");
      return veldo::status_ok;
    } else if (options && arg[0] == '-' && arg[1] != '\0') {
      std::string text = unknown_option;
      text.replace(text.find("%s"), 2, arg);
      write_text(veldo::standard_error, text + "\n" + usage_text);
      return status_usage;
    } else if (count < 2) {
      folders[count++] = arg;
    } else {
      count = 3;
    }
  }
  if (count != 2) {  // as veldo-utf8's: the usage screen on standard error
    write_text(veldo::standard_error,
               std::string(usage_error) + "\n" + usage_text);
    return status_usage;
  }
  Options run;
  run.progress = progress_terminal(veldo::standard_error);
  tell_how_to_finish_when_interrupted(run.progress);
  try {
    return rescue(folders[0], folders[1], veldo::system_calls(), run);
  } catch (const std::bad_alloc&) {  // before the walk or after it
    write_text(veldo::standard_error, out_of_memory);
    return status_failed;
  }
}
