// The program: its command line, its messages and its exit statuses, for
// each command built on this driver.
#pragma once

#include <cstddef>

#include "driver/raw_stream.h"
#include "driver/texts.h"

namespace veldo {

// The standard streams' descriptors, and the buffer of a message on
// standard error.
inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;
inline constexpr std::size_t message_buffer = 1024;

// Exit statuses.
inline constexpr int status_ok = 0;
inline constexpr int status_read_error = 1;
inline constexpr int status_write_error = 2;
// The DOS program returned no status after the open error, so its status
// was what the last call had left: the value of the TAB just written.
inline constexpr int status_open_error = open_error_end[0];
inline constexpr int status_close_error = 255;
// A wrong command line, for a command with options (BSD's EX_USAGE).
inline constexpr int status_usage = 64;

// What makes one command: its texts and what it makes of the input. In
// the messages the first %s is the file's name where there is one, the
// last the system's reason.
struct Command {
  const char* const* usage;  // the usage screen, its texts in order
  std::size_t usage_texts;
  // On standard output, followed by a TAB, as the DOS program did; else on
  // standard error, followed by nothing.
  const char* open_error;
  bool open_error_on_output;
  // The open error for the reason errno gives (the missing file, the
  // directory, the file not permitted), or nullptr: open_error for all.
  const char* (*open_error_for)(int error);
  const char* write_error;
  const char* read_error;
  const char* close_error;
  const char* same_file_error;
  // Messages are Shift JIS DOS text (LF as CR LF, a file's name as the
  // platform shows it in Shift JIS), else UTF-8 Unix text, written as
  // they are with the name as given.
  bool dos_text;
  // Converts in, the file its messages call name, to out, ending the
  // text: status_ok, or a status of the command's own, which any error
  // outranks.
  int (*convert)(RawInput& in, RawOutput& out, const char* name);
  // What --version shows, for a command with the command line of a Unix
  // tool (veldo-utf8's, utf8/main.cpp); nullptr for veldo's, where any
  // count other than one argument shows the usage screen on standard
  // output with status 0.
  const char* version;
  // What messages call standard input.
  const char* standard_input_name;
};

// veldo's own.
extern const Command veldo_command;

// veldo's command line: the one argument, the input file's name, held
// whole. With any other count, shows the usage screen and ends the
// process. (veldo-utf8 reads its own: utf8/command_line.h.)
const char* take_arguments(int argc, char** argv, RawOutput& out,
                           const Command& command = veldo_command);

// Writes command.version and ends the process: status_ok, or 2 when it
// could not be written.
[[noreturn]] void show_version(RawOutput& out, const Command& command);

// Writes the usage screen and ends the process: status, or 2 when it
// could not be written.
[[noreturn]] void show_usage(RawOutput& out,
                             const Command& command = veldo_command,
                             int status = status_ok);

// Converts the file input_name (standard input for "-" where the command
// takes it) to out, writes out what out holds, and returns the exit
// status. The open error goes where command says; every
// other error is reported on standard error.
int filter_file(const char* input_name, RawOutput& out,
                const Command& command = veldo_command);

}  // namespace veldo
