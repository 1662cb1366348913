// The checks made before anything is written: the two folders opened,
// neither inside the other, and dst held for this run alone and taken
// only when it is empty or its record vouches for all it holds.
#pragma once

#include <string>
#include <vector>

#include "rescue/run.h"

namespace veldo::rescue {

// Opens src into run.src and dst into run.dst (left closed when there is
// none): status_ok, or a status and a message.
int open_roots(Run& run, const char* src, const char* dst);

// Given src's top entries: refuses one named as the run's own files;
// makes dst when there is none; holds it (a second run is refused); reads
// its record into run.earlier and refuses a dst of another source or one
// holding an entry no run put there; opens the record for this run.
// source: src's absolute path. status_ok, or a status and a message.
int take_destination(Run& run, const std::vector<Entry>& top, const char* src,
                     const char* dst, std::string& source);

}  // namespace veldo::rescue
