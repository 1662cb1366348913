/*
 * Totals a folder tree's files and bytes by recursion, and turns the run's counters into one
 * terminal line redrawn in place. draw_progress draws unconditionally and stamps run.drawn, from
 * which draw_when_due measures its interval. The fields are formatted first and then fitted to the
 * terminal by display columns, not bytes.
 */
#include "rescue/progress.h"

#include <algorithm>
#include <cstdio>

namespace veldo::rescue {

namespace {

std::string scaled(double value, const char* unit) {
  static constexpr const char* prefixes[] = {"", "Ki", "Mi", "Gi", "Ti"};
  int p = 0;
  // 1536 is divided once, to 1.5 with p = 1, and prints as "1.5 Ki" and the unit; past Ti the
  // number just grows.
  while (value >= 1024 && p < 4) {
    value /= 1024;
    ++p;
  }
  char text[32];
  std::snprintf(text, sizeof text, p == 0 ? "%.0f %s%s" : "%.1f %s%s", value,
                prefixes[p], unit);
  return text;
}

std::string clock_time(double seconds) {
  // Rounds to the nearest second: 3725.6 becomes 3726, shown as 1:02:06.
  const auto s = static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60,
                s % 60);
  return text;
}

// The columns text takes on a terminal: ASCII one each, the Japanese of
// the line (every character of three UTF-8 bytes) two each.
std::size_t columns(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // UTF-8 continuation bytes (0x80 to 0xBF) match neither branch, so a character counts once, at
    // its lead byte: "残り 5" takes 2 + 2 + 1 + 1 = 6.
    if (b < 0x80) {
      ++n;
    } else if (b >= 0xE0) {
      n += 2;
    }
  }
  return n;
}

}  // namespace

void count_folder(const Folder& folder, std::uint64_t& files,
                  std::uint64_t& bytes) {
  std::vector<std::string> names;
  // What cannot be listed or read adds nothing, so the totals may fall short of what the run then
  // does.
  if (!list_names(folder, names)) return;
  for (const std::string& name : names) {
    Stat st;
    if (!stat_at(folder, name, st)) continue;
    if (st.kind == Type::file) {
      ++files;
      bytes += st.size;
    } else if (st.kind == Type::folder) {
      Folder sub;
      if (open_folder(folder, name, sub)) count_folder(sub, files, bytes);
    }
  }
}

void draw_progress(Run& run) {
  const auto now = std::chrono::steady_clock::now();
  run.drawn = now;
  const double seconds = std::chrono::duration<double>(now - run.start).count();
  const std::uint64_t done = run.bytes_done;
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  // Raised to done, or the unsigned total - done below would wrap when more is done than was
  // counted.
  const std::uint64_t total = std::max(run.total_bytes, done);
  const std::string left =
      rate > 0 ? clock_time(static_cast<double>(total - done) / rate) : "-";
  const std::uint64_t files = run.files_done;
  const std::string fields[] = {
      std::to_string(files) + "/" +
          std::to_string(std::max(run.total_files, files)) + " ファイル",
      scaled(static_cast<double>(done), "B") + "/" +
          scaled(static_cast<double>(total), "B"),
      scaled(rate, "B/s"), "残り " + left};
  // As many fields as the terminal's width takes, less its last column,
  // where a terminal may wrap: the line is never broken.
  const std::size_t width = terminal_columns(standard_error);
  std::string line = "\r\x1b[K";
  std::size_t used = 0;
  for (const std::string& field : fields) {
    const std::size_t more = (used == 0 ? 0 : 2) + columns(field);
    // The 1 keeps the last column free: a width of 80 takes 79 at most. The first field too wide
    // ends the line, even if a later one would fit.
    if (used + more + 1 > width) break;
    line += (used == 0 ? "" : "  ") + field;
    used += more;
  }
  std::lock_guard<std::mutex> lock(run.say_lock);
  write_all(run.calls, standard_error, line);
  run.line_shown = true;
}

void draw_when_due(Run& run) {
  if (run.options.progress &&
      std::chrono::steady_clock::now() - run.drawn >= progress_interval) {
    draw_progress(run);
  }
}

}  // namespace veldo::rescue
