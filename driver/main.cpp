// veldo: copies one Shift JIS text file to standard output as DOS text,
// with the vendor box-drawing and symbol codes replaced by their
// JIS X 0208 codes.

#include "driver/program.h"

int main(int argc, char** argv) {
  veldo::prepare_standard_streams();
  veldo::take_wide_arguments(argc, argv);
  veldo::RawOutput out(veldo::standard_output, veldo::system_calls());
  const char* input_name = veldo::take_arguments(argc, argv, out);
  return veldo::filter_file(input_name, out);
}
