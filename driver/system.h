// The platform under the program: its calls and the file identities the
// streams build on. Each platform has its own file (system_posix.cpp,
// system_windows.cpp); CMake builds the one that fits.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace veldo {

class ByteBuffer;

// Where a file lives: the same device and inode is the same file, under
// any name. On Windows, the volume's serial number and the 128-bit file id.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;  // 0, with inode_high 0: not known
  std::uint64_t inode_high = 0;
  // The device is not known, the inode is: wine gives no volume for a
  // handle made from a descriptor the process inherited.
  bool any_device = false;
  // Then the inode alone cannot tell: two files on two file systems may
  // share one. The file's length and times, asked of the handle, tell
  // them apart where both are known.
  struct Stamp {
    bool known = false;
    std::uint64_t size = 0;
    std::uint64_t created = 0;
    std::uint64_t written = 0;
    std::uint64_t changed = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp stamp = {};
  // A block device, and the disk it reaches (st_rdev): every node of the
  // same number, under any name, reads and writes the same blocks.
  bool block_device = false;
  std::uint64_t reached = 0;
  // Known, and the same: a file with no known inode is the same as none.
  bool same_file(const FileId& other) const {
    if ((inode == 0 && inode_high == 0) || inode != other.inode ||
        inode_high != other.inode_high) {
      return false;
    }
    if (!any_device && !other.any_device) return device == other.device;
    return !stamp.known || !other.stamp.known || stamp == other.stamp;
  }
  bool same_block_device(const FileId& other) const {
    return block_device && other.block_device && reached == other.reached;
  }
};
// The identity st holds, where the system keeps one there (POSIX).
inline FileId stat_file_id(const struct stat& st) {
  FileId id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.block_device = S_ISBLK(st.st_mode);
  if (id.block_device) id.reached = st.st_rdev;
  return id;
}

// Two clocks read together (SystemCalls::clocks).
struct Clocks {
  std::uint64_t wall_ns = 0;
  std::uint64_t cpu_ns = 0;
};

// The system calls the program uses, so that tests can put a fake in their
// place. The file calls have the meaning and error reporting of their POSIX
// namesakes, but that read and write wait for a non-blocking descriptor as
// for a blocking one. Memory and a second thread may be refused: the program
// then goes on with less, never stops for it.
struct SystemCalls {
  int (*open_read)(const char* path);
  ssize_t (*read)(int fd, void* buf, std::size_t count);
  ssize_t (*write)(int fd, const void* buf, std::size_t count);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* st);
  // Which file fd is, st being its fstat: on Windows, which keeps no
  // identity in st, asked of the handle.
  FileId (*file_id)(int fd, const struct stat& st);
  // size bytes, left uninitialised, or nullptr when none can be had.
  std::uint8_t* (*allocate)(std::size_t size);
  void (*release)(std::uint8_t* p);
  // Runs body(arg) on a new thread: a handle for join_thread, or nullptr
  // when no thread can be had.
  void* (*start_thread)(void (*body)(void*), void* arg);
  void (*join_thread)(void* thread);
  // How many processors this process may run on.
  int (*processors)();
  // The time now, and the processor time the calling thread has used, in
  // nanoseconds from fixed moments; and the processor it runs on now, -1
  // where that is not known: what the writer thread's stretches are
  // measured by (block_output.h).
  Clocks (*clocks)();
  int (*current_processor)();
  // Asks for a pipe's buffer to hold a few blocks, where the system lets
  // it: a 64 KiB pipe makes each 128 KiB block two wake-ups of the reader.
  void (*grow_pipe)(int fd);
  // The file's name as messages show it: path itself, or on Windows, where
  // names are taken as UTF-8, the name in code page 932 with ? for what
  // that cannot hold, written into room.
  const char* (*shown_name)(const char* path, ByteBuffer& room);
};

// The platform's own calls.
const SystemCalls& system_calls();

// Makes the standard streams carry bytes as they are (on Windows, binary
// mode). On POSIX systems, holds each closed one with the root directory
// (or /dev/null), opened for reading only: no file the program opens can
// then take its place, a write to a closed standard output still fails,
// and a name for a closed one (/dev/stdin) opens no input.
void prepare_standard_streams();

// On Windows, puts the arguments of the wide command line in argv, as
// UTF-8: the narrow ones hold only what the ANSI code page can. They are
// split by the same rules, and no wildcard is expanded. Elsewhere, and
// when there is no memory for them, argv stays as it is.
void take_wide_arguments(int& argc, char**& argv);

}  // namespace veldo
