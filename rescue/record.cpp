/*
 * Reads the record back, compares an output folder with it, and writes it. Paths are kept in
 * hexadecimal, so a newline in a name cannot split a line. read_record fills the Recorded that
 * first_stranger checks the folder against. RecordWriter has two modes sharing put: after open
 * each line is written directly, after create it goes through a buffer whose last errors show in
 * close.
 */
#include "rescue/record.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "rescue/names.h"
#include "rescue/rescue.h"

namespace veldo::rescue {

namespace {

constexpr std::string_view source_key = "source ";

// True means the search ran without error, whether or not it found something; a non-empty stranger
// tells a find. Hence the two tests after the recursive call, the second of which ends the search
// at the first find.
bool stranger_under(const Folder& folder, const std::string& at,
                    const Recorded& recorded, std::string& stranger) {
  std::vector<std::string> names;
  if (!list_names(folder, names)) return false;
  for (const std::string& name : names) {
    const std::string path = at.empty() ? name : at + "/" + name;
    // Temporaries are passed over at any depth, the run's own files just at the root: the same
    // name in a subfolder must be in the record.
    if (temporary_name(name) || (at.empty() && own_file(name))) continue;
    if (recorded.paths.count(path) == 0) {
      stranger = path;
      return true;
    }
    Stat st;
    if (!stat_at(folder, name, st)) return false;
    if (st.kind != Kind::folder) continue;
    Folder sub;
    if (!open_folder(folder, name, sub)) return false;
    if (!stranger_under(sub, path, recorded, stranger)) return false;
    if (!stranger.empty()) return true;
  }
  return true;
}

}  // namespace

bool own_file(const std::string& name) {
  // May be null, and comparing a std::string with a null pointer is undefined, hence the test
  // below.
  const char* hold = hold_file_name();
  return name == manifest_name || name == codes_name || name == record_name ||
         (hold != nullptr && name == hold);
}

bool read_record(const Folder& dst, const SystemCalls& calls,
                 Recorded& recorded) {
  std::string text;
  if (!read_whole(dst, record_name, calls, text)) return false;
  std::size_t at = 0;
  std::size_t line = 0;
  std::string bytes;
  // Takes lines that end in a newline; a tail without one is not parsed, and so names nothing.
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos;
       at = end + 1, ++line) {
    const std::string_view l(text.data() + at, end - at);
    bool ok;
    if (line == 0) {
      ok = l == record_heading;
    } else if (line == 1) {
      // The key is compared first: substr throws when its start lies past the end, which a line
      // shorter than the key would cause.
      ok = l.substr(0, source_key.size()) == source_key &&
           from_hex(l.substr(source_key.size()), recorded.source);
    } else {
      ok = from_hex(l, bytes);
      if (ok) recorded.paths.emplace(bytes, Met::not_yet);
    }
    if (!ok) {
      errno = EINVAL;
      return false;
    }
  }
  if (line < 2) {
    // Cut short before its heading was whole: the run that began it put
    // nothing in the folder, since it does so only after the heading.
    const std::string heading =
        std::string(record_heading) + "\n" + std::string(source_key);
    // The shorter of the two must begin the other. An empty file or "veldo-res" counts as cut and
    // gives ENOENT; "hello" gives EINVAL.
    const bool cut = text.size() < heading.size()
                         ? heading.compare(0, text.size(), text) == 0
                         : text.compare(0, heading.size(), heading) == 0;
    errno = cut ? ENOENT : EINVAL;
    return false;
  }
  return true;
}

bool first_stranger(const Folder& dst, const Recorded& recorded,
                    std::string& stranger) {
  stranger.clear();
  return stranger_under(dst, "", recorded, stranger);
}

RecordWriter::~RecordWriter() {
  // Reports nothing: a caller that must know whether the last writes succeeded calls close first.
  if (fd_ >= 0) close_file(fd_);
}

bool RecordWriter::open(const Folder& dst, const std::string& source,
                        bool fresh) {
  fd_ = append_file(dst, record_name);
  if (fd_ < 0) return false;
  return !fresh || put(std::string(record_heading) + "\n" +
                       std::string(source_key) + hex_bytes(source) + "\n");
}

bool RecordWriter::create(const Folder& dst, const std::string& temporary,
                          const std::string& source) {
  fd_ = create_file(dst, temporary, 0644);
  if (fd_ < 0) return false;
  buffered_ = std::make_unique<RawOutput>(fd_, calls_, 64 * 1024);
  return put(std::string(record_heading) + "\n" + std::string(source_key) +
             hex_bytes(source) + "\n");
}

bool RecordWriter::add(const std::string& path) {
  return put(hex_bytes(path) + "\n");
}

// One write for each line, so that a kill leaves no line but the last
// cut short.
bool RecordWriter::put(const std::string& line) {
  // Held for the whole line, so that a line written in several parts is not mixed with another
  // thread's.
  std::lock_guard<std::mutex> hold(lock_);
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (buffered_) {
    buffered_->put_bytes(reinterpret_cast<const std::uint8_t*>(line.data()),
                         line.size());
    if (!buffered_->failed()) return true;
    errno = buffered_->write_errno();
    return false;
  }
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t w = calls_.write(fd_, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 sets no errno, so the caller is given one to report.
      if (w == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool RecordWriter::close() {
  int error = 0;
  if (buffered_) {
    // Flushed while the descriptor is still open. This error is kept over one from closing, as the
    // earlier cause.
    buffered_->flush();
    error = buffered_->write_errno();
    buffered_.reset();
  }
  const int fd = fd_;
  // Cleared before closing, so that the destructor does not close the same number again and a
  // later put fails with EBADF.
  fd_ = -1;
  if (fd >= 0 && calls_.close(fd) != 0 && error == 0) error = errno;
  errno = error;
  return error == 0;
}

}  // namespace veldo::rescue
