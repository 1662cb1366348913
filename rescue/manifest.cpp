#include "rescue/manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rescue/names.h"
#include "rescue/texts.h"

namespace veldo::rescue {

namespace {

// A CSV field as RFC 4180 has it: quoted when it holds a comma, a quote,
// a CR or an LF, with each quote doubled.
std::string csv(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csv_row(std::initializer_list<std::string> fields) {
  std::string row;
  for (const std::string& f : fields) {
    if (!row.empty() || &f != fields.begin()) row += ',';
    row += csv(f);
  }
  return row + "\r\n";
}

const char* result_name(Result result) {
  switch (result) {
    case Result::folder:
      return result_folder;
    case Result::converted:
      return result_converted;
    case Result::marked:
      return result_marked;
    case Result::copied:
      return result_copied;
    case Result::skipped:
      return result_skipped;
    case Result::after_end:
      return result_after_end;
    default:
      return result_failed;
  }
}

std::string code_hex(const MarkedCode& code) {
  if (code.untold) return "other";
  char text[8];
  std::snprintf(text, sizeof text, code.code > 0xFF ? "%04X" : "%02X",
                code.code);
  return text;
}

// The manifest's row of e, whose output path shows as path.
std::string manifest_row(const Entry& e, const std::string& path) {
  const bool sized = e.hashed;
  const bool converted =
      e.result == Result::converted || e.result == Result::marked;
  const bool decoded = converted || e.result == Result::after_end;
  return csv_row(
      {path, e.source_name_hex, result_name(e.result), e.detail,
       sized ? number(e.size) : "", sized ? e.sha256 : "",
       sized ? number(e.output_size) : "", decoded ? number(e.marks) : "",
       decoded ? number(e.gaiji) : "", converted ? number(e.after_end) : "",
       sized ? e.output_sha256 : "", converted ? number(e.after_text) : ""});
}

// The manifest's files go out through a buffer of this size.
constexpr std::size_t manifest_block = 64 * 1024;

void put_text(RawOutput& out, const std::string& text) {
  out.put_bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                text.size());
}

}  // namespace

void start_manifest(Run& run) {
  const struct {
    const char* name;
    int& fd;
    std::string& temporary;
    std::unique_ptr<RawOutput>& out;
    std::string header;
  } files[] = {
      {manifest_name, run.manifest_fd, run.manifest_temporary, run.manifest,
       manifest_header},
      {codes_name, run.codes_fd, run.codes_temporary, run.codes,
       csv_row({"path", "code", "count", "first line", "first offset"})},
  };
  for (const auto& f : files) {
    const std::string temporary = temporary_name_of(run.next_temporary++);
    f.temporary = temporary;
    f.fd = create_file(run.dst, temporary, 0644);
    if (f.fd < 0) {
      say(run, format(entry_failed, {f.name, std::strerror(errno)}));
      run.failed = true;
      continue;
    }
    f.out = std::make_unique<RawOutput>(f.fd, run.calls, manifest_block);
    put_text(*f.out, f.header);
  }
}

// Writes out the manifest's files and renames them into place; false when
// one failed, named.
bool finish_manifest(Run& run) {
  bool ok = true;
  const struct {
    const char* name;
    int fd;
    const std::string& temporary;
    std::unique_ptr<RawOutput>* out;
  } files[] = {
      {manifest_name, run.manifest_fd, run.manifest_temporary, &run.manifest},
      {codes_name, run.codes_fd, run.codes_temporary, &run.codes}};
  for (const auto& [name, fd, temporary, out] : files) {
    if (!*out) continue;
    RawOutput& o = **out;
    o.flush();
    int error = o.write_errno();
    if (run.calls.close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && !rename_at(run.dst, temporary, name)) {
      error = errno;
    }
    out->reset();
    if (error == 0) continue;
    remove_at(run.dst, temporary);
    say(run, format(entry_failed, {name, std::strerror(error)}));
    ok = false;
  }
  return ok;
}

void write_rows(Run& run, const Entry& e) {
  for (const Entry* row = &e; row != nullptr; row = row->after.get()) {
    const std::string path = shown_utf8(row->output);
    if (run.manifest) put_text(*run.manifest, manifest_row(*row, path));
    if (!run.codes) continue;
    for (const MarkedCode& c : row->codes) {
      put_text(*run.codes,
               csv_row({path, code_hex(c), number(c.count.count),
                        number(c.count.line), number(c.count.offset)}));
    }
  }
}

}  // namespace veldo::rescue
