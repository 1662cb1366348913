#include "rescue/progress.h"

#include <algorithm>
#include <cstdio>

namespace veldo::rescue {

namespace {

std::string scaled(double value, const char* unit) {
  static constexpr const char* prefixes[] = {"", "Ki", "Mi", "Gi", "Ti"};
  int p = 0;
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
  const auto s = static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60,
                s % 60);
  return text;
}

}  // namespace

void count_folder(const Folder& folder, std::uint64_t& files,
                  std::uint64_t& bytes) {
  std::vector<std::string> names;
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
  const std::uint64_t total = std::max(run.total_bytes, done);
  const std::string left =
      rate > 0 ? clock_time(static_cast<double>(total - done) / rate) : "-";
  const std::uint64_t files = run.files_done;
  const std::string line = "\r\x1b[K" + std::to_string(files) + "/" +
                           std::to_string(std::max(run.total_files, files)) +
                           " ファイル  " +
                           scaled(static_cast<double>(done), "B") + "/" +
                           scaled(static_cast<double>(total), "B") + "  " +
                           scaled(rate, "B/s") + "  残り " + left;
  std::lock_guard<std::mutex> lock(run.say_lock);
  write_error_text(run.calls, line);
  run.line_shown = true;
}

void draw_when_due(Run& run) {
  if (run.options.progress &&
      std::chrono::steady_clock::now() - run.drawn >= progress_interval) {
    draw_progress(run);
  }
}

}  // namespace veldo::rescue
