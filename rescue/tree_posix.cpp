// veldo-rescue's file calls on POSIX systems: every name inside a folder is
// taken relative to the folder's descriptor and follows no symbolic link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rescue/tree.h"

namespace veldo::rescue {

namespace {

// Opens with flags, and O_NOATIME where the system grants it, so that
// reading leaves a file's times as they were.
int open_source(int dir, const char* path, int flags) {
#ifdef O_NOATIME
  int fd;
  do {
    fd = ::openat(dir, path, flags | O_NOATIME);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || errno != EPERM) return fd;
#endif
  int fd2;
  do {
    fd2 = ::openat(dir, path, flags);
  } while (fd2 < 0 && errno == EINTR);
  return fd2;
}

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int file_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                           O_NONBLOCK;  // never waits on a FIFO
constexpr int output_flags =
    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

Kind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::folder;
  if (S_ISREG(mode)) return Kind::file;
  if (S_ISLNK(mode)) return Kind::symlink;
  if (S_ISFIFO(mode)) return Kind::fifo;
  if (S_ISSOCK(mode)) return Kind::socket;
  return Kind::device;
}

Stat stat_of(const struct stat& st) {
  Stat s;
  s.kind = kind_of(st.st_mode);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mode = st.st_mode & 0777;
  s.accessed = {st.st_atim.tv_sec, st.st_atim.tv_nsec};
  s.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  s.id = {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino)};
  return s;
}

bool fstat_of(int fd, Stat& st) {
  struct stat s {};
  if (::fstat(fd, &s) != 0) return false;
  st = stat_of(s);
  return true;
}

void times_of(const Stat& st, timespec times[2]) {
  times[0].tv_sec = static_cast<time_t>(st.accessed.seconds);
  times[0].tv_nsec = static_cast<long>(st.accessed.nanoseconds);
  times[1].tv_sec = static_cast<time_t>(st.modified.seconds);
  times[1].tv_nsec = static_cast<long>(st.modified.nanoseconds);
}

bool opened(int fd, Folder& folder) {
  if (fd < 0) return false;
  folder.close();
  folder.fd = fd;
  return true;
}

std::string parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

}  // namespace

bool Folder::is_open() const { return fd >= 0; }

void Folder::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool open_root(const char* path, Folder& folder) {
  return opened(open_source(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                folder);
}

bool make_root(const char* path, Folder& folder) {
  return ::mkdir(path, 0700) == 0 &&
         opened(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                folder);
}

bool open_parent(const char* path, Folder& folder) {
  return open_root(parent_of(path).c_str(), folder);
}

bool open_folder(const Folder& at, const std::string& path, Folder& folder) {
  return opened(path.empty() ? ::fcntl(at.fd, F_DUPFD_CLOEXEC, 0)
                             : open_source(at.fd, path.c_str(), folder_flags),
                folder);
}

bool make_folder(const Folder& at, const std::string& path) {
  return ::mkdirat(at.fd, path.c_str(), 0700) == 0;
}

void let_write(const Folder& folder) {
  struct stat st {};
  if (::fstat(folder.fd, &st) == 0 && (st.st_mode & 0700) != 0700) {
    ::fchmod(folder.fd, (st.st_mode & 0777) | 0700);
  }
}

bool folder_stat(const Folder& folder, Stat& st) {
  return fstat_of(folder.fd, st);
}

std::vector<Identity> folders_up(const Folder& folder) {
  std::vector<Identity> up;
  int at = ::fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
  while (at >= 0) {
    Stat st;
    if (!fstat_of(at, st)) break;
    if (!up.empty() && up.back() == st.id) break;  // the root
    up.push_back(st.id);
    const int parent = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = parent;
  }
  if (at >= 0) ::close(at);
  return up;
}

bool list_names(const Folder& folder, std::vector<std::string>& names) {
  const int copy = ::fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    errno = error;
    return false;
  }
  ::rewinddir(dir);
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
      names.emplace_back(d->d_name);
    }
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  errno = error;
  return error == 0;
}

bool stat_at(const Folder& at, const std::string& path, Stat& st) {
  struct stat s {};
  if (::fstatat(at.fd, path.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  st = stat_of(s);
  return true;
}

int open_file(const Folder& at, const std::string& path) {
  // (O_NONBLOCK, left on, changes nothing for a regular file.)
  return open_source(at.fd, path.c_str(), file_flags);
}

int create_file(const Folder& at, const std::string& path, unsigned mode) {
  return ::openat(at.fd, path.c_str(), output_flags, mode);
}

int append_file(const Folder& at, const std::string& name) {
  return ::openat(at.fd, name.c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void close_file(int fd) { ::close(fd); }

bool file_stat(int fd, Stat& st) { return fstat_of(fd, st); }

bool skip_output(int fd, std::uint64_t n) {
  return ::lseek(fd, static_cast<off_t>(n), SEEK_CUR) >= 0;
}

bool set_length(int fd, std::uint64_t size) {
  int r;
  do {
    r = ::ftruncate(fd, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool set_file(int fd, const Stat& st) {
  timespec times[2];
  times_of(st, times);
  return ::fchmod(fd, st.mode & 0777) == 0 && ::futimens(fd, times) == 0;
}

bool set_folder(const Folder& at, const std::string& path, const Stat& st) {
  Folder folder;
  timespec times[2];
  times_of(st, times);
  return open_folder(at, path, folder) &&
         ::fchmod(folder.fd, st.mode & 0777) == 0 &&
         ::futimens(folder.fd, times) == 0;
}

bool rename_at(const Folder& at, const std::string& from,
               const std::string& to) {
  return ::renameat(at.fd, from.c_str(), at.fd, to.c_str()) == 0;
}

bool rename_new(const Folder& at, const std::string& from,
                const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(at.fd, from.c_str(), at.fd, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system with no such rename: what stands under to is looked
  // for first. Only this run writes in the folder (hold_folder), so
  // nothing comes between the look and the rename but a name the file
  // system folds onto to, which the look finds too.
  struct stat st {};
  if (::fstatat(at.fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return ::renameat(at.fd, from.c_str(), at.fd, to.c_str()) == 0;
}

bool remove_at(const Folder& at, const std::string& path) {
  return ::unlinkat(at.fd, path.c_str(), 0) == 0;
}

bool hold_folder(const Folder& folder, Folder& hold) {
  Folder held;
  if (!opened(::fcntl(folder.fd, F_DUPFD_CLOEXEC, 0), held)) return false;
  while (::flock(held.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) errno = EBUSY;
    return false;
  }
  hold = std::move(held);
  return true;
}

const char* hold_file_name() { return nullptr; }

bool sync_folders(const Folder& folder) {
#ifdef __linux__
  return ::syncfs(folder.fd) == 0;
#else
  (void)folder;
  ::sync();
  return true;
#endif
}

bool absolute_path(const char* path, std::string& absolute) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return false;
  absolute = resolved;
  std::free(resolved);
  return true;
}

bool progress_terminal(int fd) { return ::isatty(fd) == 1; }

std::size_t terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

int worker_threads(int processors) { return processors; }

}  // namespace veldo::rescue
