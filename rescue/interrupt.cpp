#include "rescue/interrupt.h"

#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "rescue/texts.h"

namespace veldo::rescue {

namespace {

volatile std::sig_atomic_t clear_line = 0;

void write_all(const char* p) {
  for (std::size_t n = std::strlen(p); n > 0;) {
#ifdef _WIN32
    const int w = ::_write(2, p, static_cast<unsigned>(n));
#else
    const ssize_t w = ::write(2, p, n);
#endif
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Only calls that a signal handler may make: write, signal, raise.
extern "C" void interrupted(int signal) {
  if (clear_line != 0) write_all("\r\x1b[K");
  write_all(interrupted_text);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void tell_how_to_finish_when_interrupted(bool terminal) {
  clear_line = terminal ? 1 : 0;
  std::signal(SIGINT, interrupted);
  std::signal(SIGTERM, interrupted);
}

}  // namespace veldo::rescue
