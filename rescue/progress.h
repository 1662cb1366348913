// The progress line on a terminal: files and bytes done of the totals,
// the rate and the time left.
#pragma once

#include <cstdint>

#include "rescue/run.h"

namespace veldo::rescue {

// The regular files under folder and their bytes, for the progress
// line's totals; nothing is kept of any entry.
void count_folder(const Folder& folder, std::uint64_t& files,
                  std::uint64_t& bytes);
// Draws the line now.
void draw_progress(Run& run);
// Draws it when it is shown and its time has come.
void draw_when_due(Run& run);

inline constexpr auto progress_interval =
    std::chrono::milliseconds(progress_interval_ms);

}  // namespace veldo::rescue
