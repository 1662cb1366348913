// veldo-utf8: veldo's conversion of one Shift JIS DOS text file, taken on
// to UTF-8 Unix text on standard output, with every code that CP932 does
// not decode marked and reported.

#include "driver/program.h"
#include "utf8/to_utf8.h"

int main(int argc, char** argv) {
  veldo::prepare_standard_streams();
  veldo::take_wide_arguments(argc, argv);
  veldo::RawOutput out(veldo::standard_output, veldo::system_calls());
  const veldo::Command& command = veldo::utf8::utf8_command;
  const char* input_name = veldo::take_arguments(argc, argv, out, command);
  return veldo::filter_file(input_name, out, command);
}
