// Ctrl-C (SIGINT) and SIGTERM end the run as a kill does, after one line
// that says how to finish it.
#pragma once

namespace veldo::rescue {

// From now on; terminal: standard error is one, where the progress line
// may stand and is cleared first.
void tell_how_to_finish_when_interrupted(bool terminal);

}  // namespace veldo::rescue
