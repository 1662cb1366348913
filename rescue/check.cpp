// --check: the manifest read whole, then the output folder walked in name
// order, each entry matched to its row by path; then the rows no entry
// matched; then, with a source folder, each row's source, its path built
// from the rows of the folders above it.

#include "rescue/check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/program.h"
#include "rescue/names.h"
#include "rescue/record.h"
#include "rescue/rescue.h"
#include "rescue/sha256.h"
#include "rescue/text.h"
#include "rescue/texts.h"
#include "rescue/tree.h"

namespace veldo::rescue {

namespace {

// The manifest's columns that --check reads, by their place in
// manifest_header.
enum Column {
  column_path,
  column_source_name,
  column_result,
  column_detail,
  column_source_size,
  column_source_sha256,
  column_output_size,
  column_marks,
  column_gaiji,
  column_after_end,
  column_output_sha256,
  column_text_after_end,
  columns
};

constexpr std::size_t commas_in(std::string_view s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), ','));
}
static_assert(commas_in(manifest_header) + 1 == columns);

enum class Output { none, folder, file };

struct Row {
  std::string path;         // as the manifest shows it
  std::string source_name;  // the source's last name, when it differs
  Output output = Output::none;
  std::string output_size, output_sha256, source_size, source_sha256;
  bool seen = false;          // an entry of the output folder matched it
  bool unverifiable = false;  // only an entry whose name is not UTF-8 did
};

struct Tally {
  std::uint64_t checked = 0, matched = 0, missing = 0, changed = 0,
                unverifiable = 0, unreadable = 0, extra = 0, temporary = 0;
};

struct Check {
  const SystemCalls& calls;
  std::vector<Row> rows;
  // Each row's place, by its path.
  std::unordered_map<std::string, std::vector<std::size_t>> by_path;
  Tally output, source;

  void write(int fd, const std::string& text) { write_all(calls, fd, text); }

  void found(const char* word, std::string_view path) {
    write(standard_output,
          std::string(word) + "\t" + message_path(path) + "\n");
  }
};

// The manifest's records as rows; false and the number of the first
// record that is not as a run writes it (the header is the first).
bool take_rows(const std::vector<std::vector<std::string>>& records,
               std::vector<Row>& rows, std::size_t& bad) {
  std::string header;
  if (!records.empty()) {
    for (const std::string& f : records[0]) {
      header += (header.empty() ? "" : ",") + f;
    }
  }
  bad = 1;
  if (header + "\r\n" != manifest_header) return false;
  for (std::size_t i = 1; i < records.size(); ++i) {
    bad = i + 1;
    const std::vector<std::string>& r = records[i];
    if (r.size() != columns) return false;
    Row row;
    row.path = r[column_path];
    if (!from_hex(r[column_source_name], row.source_name)) return false;
    const std::string& result = r[column_result];
    if (result == result_folder) {
      row.output = Output::folder;
    } else if (result == result_converted || result == result_marked ||
               result == result_copied || result == result_after_end) {
      row.output = Output::file;
      if (r[column_output_sha256].empty()) return false;
    } else if (result != result_skipped && result != result_failed) {
      return false;
    }
    row.output_size = r[column_output_size];
    row.output_sha256 = r[column_output_sha256];
    row.source_size = r[column_source_size];
    row.source_sha256 = r[column_source_sha256];
    rows.push_back(std::move(row));
  }
  return true;
}

// The size and SHA-256 of the file open as fd, which is closed; false and
// errno when it could not be read.
bool digest(const SystemCalls& calls, int fd, std::string& size,
            std::string& sha256) {
  Sha256 sha;
  std::uint64_t total = 0;
  static thread_local std::uint8_t block[256 * 1024];
  int error = sha.ok() ? 0 : ENOMEM;
  while (error == 0) {
    const ssize_t n = calls.read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    sha.update(block, static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  close_file(fd);
  if (error == 0) sha256 = sha.hex();
  if (error == 0 && sha256.empty()) error = ENOMEM;
  errno = error;
  size = std::to_string(total);
  return error == 0;
}

// The entries of folder, the path at in dst, in name order, against their
// rows; a folder that a row lists, walked.
void walk(Check& c, const Folder& folder, const std::string& at) {
  std::vector<std::string> names;
  if (!list_names(folder, names)) {
    c.found(found_unreadable, at);
    ++c.output.unreadable;
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (at.empty() && own_file(name)) continue;
    const std::string path = at.empty() ? name : at + "/" + name;
    if (temporary_name(name)) {
      c.found(found_temporary, path);
      ++c.output.temporary;
      continue;
    }
    const std::string shown = shown_utf8(path);
    const auto rows = c.by_path.find(shown);
    if (rows == c.by_path.end()) {
      c.found(found_extra, path);
      ++c.output.extra;
      continue;
    }
    Row& row = c.rows[rows->second.front()];
    Stat st;
    const bool stood = stat_at(folder, name, st);
    if (shown != path) {
      for (const std::size_t i : rows->second) c.rows[i].unverifiable = true;
    } else {
      row.seen = true;
      ++c.output.checked;
    }
    if (!stood) {
      c.found(found_unreadable, path);
      ++c.output.unreadable;
      continue;
    }
    const bool folder_row = row.output == Output::folder;
    if (st.kind != (folder_row ? Kind::folder : Kind::file)) {
      if (!row.seen) continue;
      c.found(found_changed, path);
      ++c.output.changed;
      continue;
    }
    if (folder_row) {
      if (row.seen) ++c.output.matched;
      Folder sub;
      if (open_folder(folder, name, sub)) {
        walk(c, sub, path);
      } else {
        c.found(found_unreadable, path);
        ++c.output.unreadable;
      }
      continue;
    }
    if (!row.seen) continue;
    std::string size, sha256;
    const int fd = open_file(folder, name);
    if (fd < 0 || !digest(c.calls, fd, size, sha256)) {
      c.found(found_unreadable, path);
      ++c.output.unreadable;
    } else if (size != row.output_size || sha256 != row.output_sha256) {
      c.found(found_changed, path);
      ++c.output.changed;
    } else {
      ++c.output.matched;
    }
  }
}

// Each row's source, under src; the folders above it opened one by one,
// the last ones kept for the next row.
class Sources {
 public:
  Sources(Check& c, const Folder& src) : c_(c), src_(src) {}

  // Checks row's source, at source; guessed: when none is there, the row
  // is unverifiable, not its source missing.
  void check(const Row& row, const std::string* source, bool guessed) {
    ++c_.source.checked;
    guessed_ = guessed;
    if (source == nullptr) {
      unverifiable(row);
      return;
    }
    const Folder* in = nullptr;
    int error = 0;
    if (!folder_of(parent_name(*source), in, error)) {
      report(row, error);
      return;
    }
    const std::string name = last_name(*source);
    if (row.output == Output::folder) {
      Stat st;
      if (!stat_at(*in, name, st)) {
        report(row, errno);
      } else if (st.kind != Kind::folder) {
        changed(row);
      } else {
        ++c_.source.matched;
      }
      return;
    }
    std::string size, sha256;
    const int fd = open_file(*in, name);
    if (fd < 0 || !digest(c_.calls, fd, size, sha256)) {
      report(row, errno);
    } else if (size != row.source_size || sha256 != row.source_sha256) {
      changed(row);
    } else {
      ++c_.source.matched;
    }
  }

 private:
  // The folder path under src, open as in; false and errno.
  bool folder_of(const std::string& path, const Folder*& in, int& error) {
    if (path.empty()) {
      in = &src_;
      return true;
    }
    if (!open_ || path != open_path_) {
      Folder at, next;
      if (!open_folder(src_, "", at)) {
        error = errno;
        return false;
      }
      std::size_t from = 0;
      for (;;) {
        const std::size_t slash = path.find('/', from);
        const std::string name = path.substr(from, slash - from);
        if (!open_folder(at, name, next)) {
          error = errno;
          open_ = false;
          return false;
        }
        at = std::move(next);
        if (slash == std::string::npos) break;
        from = slash + 1;
      }
      open_dir_ = std::move(at);
      open_path_ = path;
      open_ = true;
    }
    in = &open_dir_;
    return true;
  }

  void report(const Row& row, int error) {
    if ((error == ENOENT || error == ENOTDIR) && guessed_) {
      unverifiable(row);
    } else if (error == ENOENT || error == ENOTDIR) {
      c_.found(found_source_missing, row.path);
      ++c_.source.missing;
    } else if (error == ELOOP) {  // a symbolic link now
      changed(row);
    } else {
      c_.found(found_source_unreadable, row.path);
      ++c_.source.unreadable;
    }
  }

  void changed(const Row& row) {
    c_.found(found_source_changed, row.path);
    ++c_.source.changed;
  }

  void unverifiable(const Row& row) {
    c_.found(found_source_unverifiable, row.path);
    ++c_.source.unverifiable;
  }

  Check& c_;
  const Folder& src_;
  Folder open_dir_;
  std::string open_path_;
  bool open_ = false;
  bool guessed_ = false;
};

std::string n(std::uint64_t count) { return std::to_string(count); }

}  // namespace

bool read_csv(std::string_view text,
              std::vector<std::vector<std::string>>& rows,
              std::size_t& bad_record) {
  rows.clear();
  std::vector<std::string> record;
  std::string field;
  std::size_t i = 0;
  bad_record = 1;
  while (i < text.size()) {
    if (text[i] == '"') {  // a quoted field, up to its closing quote
      for (++i;; ++i) {
        if (i == text.size()) return false;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          field += text[i];
        }
      }
    } else {
      const std::size_t end = text.find_first_of(",\"\r\n", i);
      field.append(text.substr(i, end - i));
      i = end == std::string_view::npos ? text.size() : end;
    }
    record.push_back(std::move(field));
    field.clear();
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    if (text.substr(i, 2) != "\r\n") return false;
    i += 2;
    rows.push_back(std::move(record));
    record.clear();
    ++bad_record;
  }
  return true;
}

int check(const char* dst, const char* src, const SystemCalls& calls) {
  Check c{calls, {}, {}, {}, {}};
  Folder out;
  if (!open_root(dst, out)) {
    c.write(standard_error,
            format(cannot_open_destination, {dst, std::strerror(errno)}));
    return status_failed;
  }
  // A run writing into dst would show as differences. Where the run's hold
  // is a lock of the folder (POSIX), the check takes it too, so that no run
  // starts meanwhile; where it is a file in the folder (Windows), which
  // taking it would write, the file tells that a run holds it.
  Folder hold;
  const char* hold_file = hold_file_name();
  Stat held;
  if (hold_file == nullptr ? !hold_folder(out, hold) && errno == EBUSY
                           : stat_at(out, hold_file, held)) {
    c.write(standard_error, format(destination_busy, {dst}));
    return status_failed;
  }
  Folder in;
  if (src != nullptr && !open_root(src, in)) {
    c.write(standard_error,
            format(cannot_open_source, {src, std::strerror(errno)}));
    return status_failed;
  }
  std::string text;
  if (!read_whole(out, manifest_name, calls, text)) {
    c.write(standard_error, format(manifest_unreadable,
                                   {dst, manifest_name, std::strerror(errno)}));
    return status_failed;
  }
  std::vector<std::vector<std::string>> records;
  std::size_t bad = 0;
  if (!read_csv(text, records, bad) || !take_rows(records, c.rows, bad)) {
    c.write(standard_error,
            format(manifest_malformed, {dst, manifest_name, n(bad)}));
    return status_failed;
  }
  std::string().swap(text);  // the rows alone are kept
  std::vector<std::vector<std::string>>().swap(records);
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    if (c.rows[i].output != Output::none)
      c.by_path[c.rows[i].path].push_back(i);
  }

  walk(c, out, "");
  for (Row& row : c.rows) {
    if (row.output == Output::none || row.seen) continue;
    if (row.unverifiable) {
      c.found(found_unverifiable, row.path);
      ++c.output.unverifiable;
    } else {
      c.found(found_missing, row.path);
      ++c.output.missing;
    }
  }
  const Tally& o = c.output;
  c.write(standard_error,
          format(check_summary,
                 {n(o.checked + o.missing + o.unverifiable), n(o.matched),
                  n(o.missing), n(o.changed), n(o.unverifiable),
                  n(o.unreadable), n(o.extra), n(o.temporary)}));

  if (src != nullptr) {
    // Each folder row's source path, by its own path: its source name,
    // else the last name of its path, under its parent's. A name that
    // shows U+FFFD with no source name is taken as it is (on Windows such
    // a name is one), and when nothing stands under it, nothing is known.
    struct Source {
      std::string path;
      bool guessed = false;
    };
    std::unordered_map<std::string, std::optional<Source>> folders;
    Sources sources(c, in);
    for (const Row& row : c.rows) {
      if (row.output == Output::none) continue;
      std::optional<Source> source;
      const std::string parent = parent_name(row.path);
      const auto above = folders.find(parent);
      const std::string name =
          row.source_name.empty() ? last_name(row.path) : row.source_name;
      if (parent.empty()) {
        source = Source{name};
      } else if (above != folders.end() && above->second) {
        source =
            Source{above->second->path + "/" + name, above->second->guessed};
      }
      if (source && row.source_name.empty() &&
          name.find(replacement_character) != std::string::npos) {
        source->guessed = true;
      }
      if (row.output == Output::folder) folders[row.path] = source;
      if (source) {
        sources.check(row, &source->path, source->guessed);
      } else {
        sources.check(row, nullptr, false);
      }
    }
    const Tally& s = c.source;
    c.write(standard_error,
            format(check_summary_source,
                   {n(s.checked), n(s.matched), n(s.missing), n(s.changed),
                    n(s.unverifiable), n(s.unreadable)}));
  }

  const Tally& s = c.source;
  if (o.missing + o.changed + o.extra + o.temporary + s.missing + s.changed >
      0) {
    return status_differs;
  }
  if (o.unreadable + s.unreadable > 0) return status_failed;
  if (o.unverifiable + s.unverifiable > 0) return status_unverified;
  return status_ok;
}

}  // namespace veldo::rescue
