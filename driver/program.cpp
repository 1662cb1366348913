#include "driver/program.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "driver/block_filter.h"
#include "driver/filter.h"
#include "driver/texts.h"

namespace veldo {

namespace {

// Writes bytes as they are, for the commands whose messages are not DOS
// text.
struct PlainWriter {
  RawOutput& out;
  void put(int c) { out.put_byte(static_cast<std::uint8_t>(c)); }
};

void put_message(RawOutput& out, const Command& command, const char* format,
                 const char* arg, const char* arg2 = "") {
  if (command.dos_text) {
    TextWriter writer(out);
    put_format(writer, format, arg, arg2);
  } else {
    PlainWriter writer{out};
    put_format(writer, format, arg, arg2);
  }
}

// One message on standard error. Its own failure has nowhere to be told.
void report(const SystemCalls& calls, const Command& command,
            const char* format, const char* arg, const char* arg2 = "") {
  RawOutput err(standard_error, calls, message_buffer);
  put_message(err, command, format, arg, arg2);
  err.flush();
}

int write_failure(const RawOutput& out, const Command& command) {
  report(out.calls(), command, command.write_error,
         std::strerror(out.write_errno()));
  return status_write_error;
}

int convert_to_dos_text(RawInput& in, RawOutput& out, const char*) {
  filter_blocks(in, out);
  return status_ok;
}

}  // namespace

const Command veldo_command = {usage_texts,
                               std::size(usage_texts),
                               open_error,
                               true,
                               nullptr,
                               write_error,
                               read_error,
                               close_error,
                               same_file_error,
                               true,
                               convert_to_dos_text,
                               nullptr,
                               nullptr};

const char* take_arguments(int argc, char** argv, RawOutput& out,
                           const Command& command) {
  if (argc != 2) show_usage(out, command);
  return argv[1];
}

void show_version(RawOutput& out, const Command& command) {
  put_message(out, command, command.version, "");
  out.flush();
  std::exit(out.failed() ? write_failure(out, command) : status_ok);
}

void show_usage(RawOutput& out, const Command& command, int status) {
  for (std::size_t i = 0; i < command.usage_texts; ++i) {
    put_message(out, command, command.usage[i], "");
  }
  out.flush();
  std::exit(out.failed() ? write_failure(out, command) : status);
}

int filter_file(const char* input_name, RawOutput& out,
                const Command& command) {
  const SystemCalls& calls = out.calls();
  ByteBuffer room;
  const bool standard = command.standard_input_name != nullptr &&
                        std::strcmp(input_name, "-") == 0;
  const char* const shown = standard ? command.standard_input_name
                            : command.dos_text
                                ? calls.shown_name(input_name, room)
                                : input_name;
  RawInput in =
      standard ? RawInput(standard_input, calls) : RawInput(input_name, calls);
  if (!in.ok()) {
    if (!command.open_error_on_output) {
      const int why = in.open_errno();
      report(calls, command,
             command.open_error_for != nullptr ? command.open_error_for(why)
                                               : command.open_error,
             shown, std::strerror(why));
      return status_open_error;
    }
    put_message(out, command, command.open_error, shown);
    put_message(out, command, open_error_end, "");
    out.flush();
    return out.failed() ? write_failure(out, command) : status_open_error;
  }
  // Writing onto the input would overwrite text not read yet, or read back
  // what was written, without end. An empty file has nothing to lose:
  // `veldo f > f` has emptied f before the program starts. A block device
  // is never emptied so: the same disk, through any node, is refused.
  if ((out.regular() && out.id().same_file(in.id()) && in.size() > 0) ||
      out.id().same_block_device(in.id())) {
    report(calls, command, command.same_file_error, shown);
    return status_write_error;
  }
  if (out.watched()) in.tie(&out);
  const int converted = command.convert(in, out, shown);
  const bool close_failed = in.close() != 0;
  out.flush();

  // Errors outrank a status of the command's own.
  int status = status_ok;
  if (out.failed()) status = write_failure(out, command);
  if (in.failed()) {
    report(calls, command, command.read_error, shown,
           std::strerror(in.read_errno()));
    if (status == status_ok) status = status_read_error;
  }
  if (close_failed) {
    report(calls, command, command.close_error, shown,
           std::strerror(in.close_errno()));
    if (status == status_ok) status = status_close_error;
  }
  return status == status_ok ? converted : status;
}

}  // namespace veldo
