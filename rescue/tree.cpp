// What tree.h gives on every platform alike, over the platform's calls.
#include "rescue/tree.h"

#include <cerrno>

namespace veldo::rescue {

bool read_whole(const Folder& at, const std::string& name,
                const SystemCalls& calls, std::string& text) {
  const int fd = open_file(at, name);
  if (fd < 0) return false;
  char block[64 * 1024];
  for (;;) {
    const ssize_t n = calls.read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close_file(fd);
      errno = error;
      return false;
    }
    if (n == 0) break;
    text.append(block, static_cast<std::size_t>(n));
  }
  close_file(fd);
  return true;
}

}  // namespace veldo::rescue
