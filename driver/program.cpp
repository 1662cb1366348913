#include "driver/program.h"

#include <cstdlib>
#include <cstring>

#include "driver/block_filter.h"
#include "driver/filter.h"
#include "driver/texts.h"

namespace veldo {

namespace {

constexpr int standard_error = 2;

// One message on standard error, itself DOS text. Its own failure has
// nowhere to be told.
void report(const SystemCalls& calls, const char* format, const char* arg,
            const char* arg2 = "") {
  RawOutput err(standard_error, calls, 1024);
  TextWriter(err).put_format(format, arg, arg2);
  err.flush();
}

int write_failure(const RawOutput& out) {
  report(out.calls(), write_error, std::strerror(out.write_errno()));
  return status_write_error;
}

}  // namespace

const char* take_arguments(int argc, char** argv, RawOutput& out) {
  if (argc != 2) show_usage(out);
  return argv[1];
}

void show_usage(RawOutput& out) {
  TextWriter writer(out);
  for (const char* text : usage_texts) writer.put_format(text, "");
  out.flush();
  std::exit(out.failed() ? write_failure(out) : status_ok);
}

int filter_file(const char* input_name, RawOutput& out) {
  const SystemCalls& calls = out.calls();
  ByteBuffer room;
  const char* const shown = calls.shown_name(input_name, room);
  RawInput in(input_name, calls);
  if (!in.ok()) {
    TextWriter writer(out);
    writer.put_format(open_error, shown);
    writer.put('\t');
    out.flush();
    return out.failed() ? write_failure(out) : status_open_error;
  }
  // Writing onto the input would overwrite text not read yet, or read back
  // what was written, without end. An empty file has nothing to lose:
  // `veldo f > f` has emptied f before the program starts.
  if (out.regular() && out.id().same_file(in.id()) && in.size() > 0) {
    report(calls, same_file_error, shown);
    return status_write_error;
  }
  if (out.watched()) in.tie(&out);
  filter_blocks(in, out);
  const bool close_failed = in.close() != 0;
  out.flush();

  int status = status_ok;
  if (out.failed()) status = write_failure(out);
  if (in.failed()) {
    report(calls, read_error, shown, std::strerror(in.read_errno()));
    if (status == status_ok) status = status_read_error;
  }
  if (close_failed) {
    report(calls, close_error, shown, std::strerror(in.close_errno()));
    if (status == status_ok) status = status_close_error;
  }
  return status;
}

}  // namespace veldo
