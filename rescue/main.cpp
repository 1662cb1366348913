// veldo-rescue: a folder of old Shift JIS files mirrored as UTF-8 text,
// with a manifest of every entry; the originals are only ever read. With
// --check, an output folder held against its manifest.

#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "driver/program.h"
#include "rescue/check.h"
#include "rescue/interrupt.h"
#include "rescue/rescue.h"
#include "rescue/texts.h"
#include "rescue/tree.h"
#include "utf8/command_line.h"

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
  enum { option_help, option_version, option_check };
  static constexpr veldo::LongOption known[] = {{"help", option_help},
                                                {"version", option_version},
                                                {"check", option_check}};
  static_assert(std::size(known) <= veldo::most_options);
  // The options wherever they stand, the first of --help, --version and
  // an unknown one deciding; "--" ends them.
  const veldo::CommandLine line = veldo::read_command_line(argc, argv, known);
  bool checking = false;
  for (const int option : line.options) {
    if (option == option_help) {
      write_text(veldo::standard_output, usage_text);
      return veldo::status_ok;
    }
    if (option == option_version) {
      write_text(veldo::standard_output,
                 std::string("veldo-rescue ") + VELDO_VERSION + "\n");
      return veldo::status_ok;
    }
    checking = true;
  }
  if (line.unknown != nullptr) {
    std::string text = unknown_option;
    text.replace(text.find("%s"), 2, line.unknown);
    write_text(veldo::standard_error, text + "\n" + usage_text);
    return status_usage;
  }
  const auto& folders = line.names;
  if (checking && (folders.size() == 1 || folders.size() == 2)) {
    return check(folders[0], folders.size() == 2 ? folders[1] : nullptr,
                 veldo::system_calls());
  }
  if (checking || folders.size() != 2) {  // the usage screen on standard
                                          // error, as veldo-utf8's
    write_text(veldo::standard_error,
               std::string(checking ? check_usage_error : usage_error) + "\n" +
                   usage_text);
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
