// The manifest: two CSV files at the output folder's root, RFC 4180, a
// row per entry in walk order and a row per marked code per file, written
// under temporary names as entries leave the window and put in place at
// the end.
#pragma once

#include <string>

#include "rescue/run.h"

namespace veldo::rescue {

// Creates both under temporary names, each with its header; a file that
// cannot be made is named on standard error and fails the run.
void start_manifest(Run& run);
// The rows of e, done.
void write_rows(Run& run, const Entry& e);
// Writes out both and puts them in place; false when one failed, named.
bool finish_manifest(Run& run);

}  // namespace veldo::rescue
