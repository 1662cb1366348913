// veldo-rescue --check: an output folder held against the manifest its
// run left there, and the source folder, when given, against the same
// rows. Nothing is written, anywhere, and nothing in either folder is
// opened for writing; the walks follow no symbolic link (tree.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/system.h"

namespace veldo::rescue {

// The words that begin --check's lines on standard output, one line for
// each finding: the word, a TAB, the path as the manifest shows it (with
// message_path's escapes), LF. In the output folder:
inline constexpr char found_missing[] = "missing";  // a row's output is gone
// A row's output is of another kind (folder, file), size or SHA-256.
inline constexpr char found_changed[] = "changed";
// An entry no row lists (a folder of them: the folder alone).
inline constexpr char found_extra[] = "extra";
// A temporary name (names.h): left by a run that did not finish.
inline constexpr char found_temporary[] = "temporary";
// A row whose path the manifest shows with U+FFFD, standing for bytes
// that are not UTF-8, which names no entry as it is: an entry whose name
// shows so is taken for its output, unchecked, rather than guessed at.
inline constexpr char found_unverifiable[] = "unverifiable";
// An entry that could not be read.
inline constexpr char found_unreadable[] = "unreadable";
// And in the source folder, for the rows with an output: a source gone,
// or of another kind, size or SHA-256; one whose path cannot be told from
// the rows (a name that shows U+FFFD with no source name, and nothing
// standing under it as it shows); one that could not be read.
inline constexpr char found_source_missing[] = "source missing";
inline constexpr char found_source_changed[] = "source changed";
inline constexpr char found_source_unverifiable[] = "source unverifiable";
inline constexpr char found_source_unreadable[] = "source unreadable";

// The records of text as RFC 4180 has them: fields between commas,
// quoted where they hold a comma, a quote (doubled), a CR or an LF; each
// record ended by CR LF, the last too. False, and the number (from 1) of
// the record that breaks the rules, when text is not such.
bool read_csv(std::string_view text,
              std::vector<std::vector<std::string>>& rows,
              std::size_t& bad_record);

// Checks the output folder dst against its manifest, and the source
// folder src too when it is not nullptr: the findings on standard output,
// a summary and any message on standard error, through calls. Returns
// status_ok, status_differs, status_failed or status_unverified
// (rescue.h).
int check(const char* dst, const char* src, const SystemCalls& calls);

}  // namespace veldo::rescue
