// The program: its command line, its messages and its exit statuses.
#pragma once

#include "driver/raw_stream.h"

namespace veldo {

// Exit statuses.
inline constexpr int status_ok = 0;
inline constexpr int status_read_error = 1;
inline constexpr int status_write_error = 2;
// The DOS program returned no status after the open error, so its status
// was what the last call had left: the value of the TAB just written.
inline constexpr int status_open_error = '\t';
inline constexpr int status_close_error = 255;

// The one argument, the input file's name, held whole. With any other
// count, shows the usage screen and ends the process.
const char* take_arguments(int argc, char** argv, RawOutput& out);

// Writes the usage screen and ends the process: status 0, or 2 when it
// could not be written.
[[noreturn]] void show_usage(RawOutput& out);

// Converts the file input_name to out, writes out what out holds, and
// returns the exit status. Errors other than the open error are reported
// on standard error.
int filter_file(const char* input_name, RawOutput& out);

}  // namespace veldo
