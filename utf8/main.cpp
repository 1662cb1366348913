// veldo-utf8: veldo's conversion of one Shift JIS DOS text file, taken on
// to UTF-8 Unix text on standard output, with every code that CP932 does
// not decode marked and reported.

#include <iterator>

#include "driver/program.h"
#include "utf8/command_line.h"
#include "utf8/to_utf8.h"

namespace {

enum { option_help, option_version };
constexpr veldo::LongOption options[] = {{"help", option_help},
                                         {"version", option_version}};
static_assert(std::size(options) <= veldo::most_options);

}  // namespace

// The command line of a Unix tool: --help or --version alone on it (on
// standard output, status 0), or one name: "-" for standard input, after
// "--" when it begins with "-". Anything else shows the usage screen on
// standard error with status_usage.
int main(int argc, char** argv) {
  veldo::prepare_standard_streams();
  veldo::take_wide_arguments(argc, argv);
  veldo::RawOutput out(veldo::standard_output, veldo::system_calls());
  const veldo::Command& command = veldo::utf8::utf8_command;
  const veldo::CommandLine line = veldo::read_command_line(argc, argv, options);
  if (line.unknown == nullptr) {
    if (line.options.size() == 1 && line.names.empty() && !line.ended) {
      if (line.options[0] == option_help) veldo::show_usage(out, command);
      veldo::show_version(out, command);
    }
    if (line.options.empty() && line.names.size() == 1 &&
        line.names_before_end == 0) {
      return veldo::filter_file(line.names[0], out, command);
    }
  }
  veldo::RawOutput err(veldo::standard_error, out.calls(),
                       veldo::message_buffer);
  veldo::show_usage(err, command, veldo::status_usage);
}
