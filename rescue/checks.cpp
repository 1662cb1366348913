#include "rescue/checks.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "rescue/names.h"
#include "rescue/record.h"
#include "rescue/texts.h"

namespace veldo::rescue {

namespace {

bool among(const Identity& id, const std::vector<Identity>& folders) {
  for (const Identity& f : folders) {
    if (f == id) return true;
  }
  return false;
}

}  // namespace

// Everything is refused before anything is written: a status and a
// message, or status_ok.
int open_roots(Run& run, const char* src, const char* dst) {
  if (!open_root(src, run.src)) {
    say(run, format(cannot_open_source, {src, std::strerror(errno)}));
    return status_refused;
  }
  const bool dst_exists = open_root(dst, run.dst);
  if (!dst_exists && errno != ENOENT) {
    say(run, format(cannot_open_destination, {dst, std::strerror(errno)}));
    return status_refused;
  }
  Folder above;
  if (!(dst_exists ? open_folder(run.dst, "", above)
                   : open_parent(dst, above))) {
    say(run, format(cannot_open_destination, {dst, std::strerror(errno)}));
    return status_refused;
  }
  Stat src_st;
  folder_stat(run.src, src_st);
  const std::vector<Identity> dst_up = folders_up(above);
  above.close();
  if (dst_exists && !dst_up.empty() && dst_up.front() == src_st.id) {
    say(run, format(same_folder, {dst}));
    return status_refused;
  }
  if (among(src_st.id, dst_up)) {
    say(run, format(destination_inside, {dst}));
    return status_refused;
  }
  if (dst_exists && !dst_up.empty() &&
      among(dst_up.front(), folders_up(run.src))) {
    say(run, format(source_inside, {src}));
    return status_refused;
  }
  return status_ok;
}

int take_destination(Run& run, const std::vector<Entry>& top, const char* src,
                     const char* dst, std::string& source) {
  for (const Entry& e : top) {
    const std::string name = folded(e.output);
    const char* hold = hold_file_name();
    if (name == manifest_name || name == codes_name || name == record_name ||
        (hold != nullptr && name == hold)) {
      say(run, format(manifest_clash, {e.output}));
      return status_refused;
    }
  }
  if (!absolute_path(src, source)) {
    say(run, format(cannot_open_source, {src, std::strerror(errno)}));
    return status_refused;
  }
  const bool made = !run.dst.is_open();
  if (made && !make_root(dst, run.dst)) {
    say(run, format(cannot_open_destination, {dst, std::strerror(errno)}));
    return status_refused;
  }
  // One run at a time, and the checks after the hold, so that no other
  // run's work comes between them and this run's.
  if (!hold_folder(run.dst, run.hold)) {
    say(run, format(errno == EBUSY ? destination_busy : cannot_open_destination,
                    {dst, std::strerror(errno)}));
    return status_refused;
  }
  bool fresh = made;
  if (!made) {
    if (read_record(run.dst, run.calls, run.earlier)) {
      if (run.earlier.source != source) {
        say(run, format(destination_of_another,
                        {dst, message_path(run.earlier.source)}));
        return status_refused;
      }
    } else if (errno != ENOENT) {
      say(run,
          format(record_unreadable, {dst, record_name, std::strerror(errno)}));
      return status_refused;
    } else {
      fresh = true;
    }
    std::string stranger;
    if (!first_stranger(run.dst, run.earlier, stranger)) {
      say(run, format(cannot_open_destination, {dst, std::strerror(errno)}));
      return status_refused;
    }
    if (!stranger.empty()) {
      say(run, format(destination_not_empty, {dst, message_path(stranger)}));
      return status_refused;
    }
  }
  if (!run.record.open(run.dst, source, fresh)) {
    say(run, format(entry_failed, {record_name, std::strerror(errno)}));
    return status_failed;
  }

  return status_ok;
}

}  // namespace veldo::rescue
