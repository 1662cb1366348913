// The file calls veldo-rescue walks and writes its folders with, one file
// for each platform (tree_posix.cpp, tree_windows.cpp). Names are UTF-8
// bytes (on POSIX, the bytes as they are), paths under a folder are
// relative to it with '/' between names, and no call follows a symbolic
// link (on Windows, a reparse point: a symbolic link or a junction).
// Every call that fails leaves errno set, as its POSIX namesake does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/system.h"

namespace veldo::rescue {

// What an entry of a folder is. On Windows, every reparse point is a
// symbolic link here, and there are no FIFOs, devices or sockets.
enum class Kind { folder, file, symlink, fifo, device, socket };

// A moment as seconds and nanoseconds since 1970 (UTC).
struct Time {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

// Where a file or folder lives: the same device and inode (on Windows,
// the volume's serial number and the file index) is the same one.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const Identity&) const = default;
};

struct Stat {
  Kind kind = Kind::file;
  std::uint64_t size = 0;
  // The permission bits, without setuid, setgid and sticky. On Windows,
  // 0444 for a read-only file, else 0666 (0777 for a folder).
  unsigned mode = 0;
  Time accessed, modified;
  Identity id;
};

// An open folder: on POSIX its descriptor, on Windows a handle that holds
// it in place and its full path. Closed when it goes.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& other) noexcept { take(other); }
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      close();
      take(other);
    }
    return *this;
  }
  ~Folder() { close(); }
  bool is_open() const;
  void close();

  int fd = -1;
  void* handle = nullptr;
  std::wstring path;

 private:
  void take(Folder& other) {
    fd = other.fd;
    handle = other.handle;
    path = std::move(other.path);
    other.fd = -1;
    other.handle = nullptr;
  }
};

// The folder named by path, as the command line gives it; ENOENT when
// there is none.
bool open_root(const char* path, Folder& folder);
// Makes the folder path (none there) and opens it.
bool make_root(const char* path, Folder& folder);
// The folder that holds path, named by the command line.
bool open_parent(const char* path, Folder& folder);

// The folder path under at; ENOTDIR or ELOOP when something else, or a
// symbolic link, stands under its name.
bool open_folder(const Folder& at, const std::string& path, Folder& folder);
// Makes the folder path under at, for this program alone to write in;
// EEXIST when something stands under its name.
bool make_folder(const Folder& at, const std::string& path);
// Lets this program write in folder, whatever its mode.
void let_write(const Folder& folder);

bool folder_stat(const Folder& folder, Stat& st);
// The identities of folder and of every folder above it, up to the root.
std::vector<Identity> folders_up(const Folder& folder);

// The names of the entries of folder, but . and .., in no order.
bool list_names(const Folder& folder, std::vector<std::string>& names);
// What the entry path under at is, not following it.
bool stat_at(const Folder& at, const std::string& path, Stat& st);

// Opens the file path under at for reading, as a descriptor that
// SystemCalls reads, leaving its times as they are where the system lets
// it; -1 when it cannot, or when it is not a file (ELOOP: a symbolic link).
int open_file(const Folder& at, const std::string& path);
// Creates the file path under at, empty, for writing, as a descriptor that
// SystemCalls writes and closes; EEXIST when something stands under its
// name, which is left as it is. mode: its permission bits until set_file
// gives it its own (not on Windows).
int create_file(const Folder& at, const std::string& path, unsigned mode);
// Opens the file name under at for appending, made empty (mode 0644) when
// there is none.
int append_file(const Folder& at, const std::string& name);
void close_file(int fd);
bool file_stat(int fd, Stat& st);
// Moves the written file fd's place n bytes on, writing nothing: what is
// skipped reads as zeros, and takes no room where the file system leaves
// holes.
bool skip_output(int fd, std::uint64_t n);
// Makes the file fd size bytes long, zeros after what it holds.
bool set_length(int fd, std::uint64_t size);
// Gives the open file fd the mode and times of st.
bool set_file(int fd, const Stat& st);
// Gives the folder path under at (at itself when path is empty) the mode
// and times of st.
bool set_folder(const Folder& at, const std::string& path, const Stat& st);

// Renames from to to, both under at, replacing a file under to.
bool rename_at(const Folder& at, const std::string& from,
               const std::string& to);
// Renames from to to, both under at, only where nothing stands under to:
// EEXIST otherwise, whatever the file system takes for the same name.
bool rename_new(const Folder& at, const std::string& from,
                const std::string& to);
// Removes the file path under at.
bool remove_at(const Folder& at, const std::string& path);

// Holds folder for this process alone until hold is closed or the
// process ends, however it ends: EBUSY when another process holds it.
// On POSIX an flock of the folder itself; on Windows a file in it, open
// with no sharing and gone when its handle closes.
bool hold_folder(const Folder& folder, Folder& hold);
// The name of the file hold_folder keeps in the folder while it is held;
// nullptr where it keeps none.
const char* hold_file_name();

// Writes to the disk what the file system holds of folder's files, where
// the system can do it at once (syncfs on Linux, else sync); true when
// done or when the system has no such call (Windows: nothing is done).
bool sync_folders(const Folder& folder);

// path, as the command line gives it, made absolute, in the platform's
// form as UTF-8 bytes.
bool absolute_path(const char* path, std::string& absolute);

// Reads the whole of the file name under at into text, through calls;
// false and errno when it cannot.
bool read_whole(const Folder& at, const std::string& name,
                const SystemCalls& calls, std::string& text);

// Whether the progress line goes to fd: a terminal (on Windows, a console
// that takes the line's escape codes).
bool progress_terminal(int fd);

// The width of the terminal fd in columns; 80 when it cannot be told.
std::size_t terminal_columns(int fd);

// How many threads may convert at once: calls' processors on POSIX; on
// Windows, whose driver runs on one thread, the processors the process may
// run on.
int worker_threads(int processors);

}  // namespace veldo::rescue
