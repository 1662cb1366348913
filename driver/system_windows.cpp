// The platform's calls on Windows, through the C runtime of MinGW-w64.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/byte_buffer.h"
#include "driver/system.h"

namespace veldo {

namespace {

// The UTF-8 of a wide string, or of a UTF-8 string the wide one; nullptr
// when there is no memory or it does not convert.
char* to_utf8(const wchar_t* w) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  char* s = n > 0 ? static_cast<char*>(std::malloc(n)) : nullptr;
  if (s != nullptr &&
      WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, nullptr, nullptr) != n) {
    std::free(s);
    s = nullptr;
  }
  return s;
}

wchar_t* to_wide(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  wchar_t* w =
      n > 0 ? static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t))) : nullptr;
  if (w != nullptr && MultiByteToWideChar(CP_UTF8, 0, s, -1, w, n) != n) {
    std::free(w);
    w = nullptr;
  }
  return w;
}

// Names are UTF-8 (take_wide_arguments): opened through the wide call.
int open_read(const char* path) {
  wchar_t* const w = to_wide(path);
  if (w == nullptr) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::_wopen(w, _O_RDONLY | _O_BINARY);
  if (fd < 0 && errno == EACCES) {
    // Windows opens no directory, and says so as of a file not permitted.
    const DWORD attributes = GetFileAttributesW(w);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      errno = EISDIR;
    }
  }
  std::free(w);
  return fd;
}

// The C runtime's calls take and give int counts; a block is far smaller.
ssize_t read_fd(int fd, void* buf, std::size_t count) {
  return ::_read(fd, buf, static_cast<unsigned>(count));
}

ssize_t write_fd(int fd, const void* buf, std::size_t count) {
  return ::_write(fd, buf, static_cast<unsigned>(count));
}

int close_fd(int fd) { return ::_close(fd); }

int fstat_fd(int fd, struct stat* st) { return ::fstat(fd, st); }

// What tells apart two files of one file id whose volumes are not known:
// the length and times of the file behind handle.
FileId::Stamp stamp_of(HANDLE handle) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  FileId::Stamp stamp;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic,
                                    sizeof basic) ||
      !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard,
                                    sizeof standard)) {
    return stamp;
  }
  stamp.known = true;
  stamp.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  stamp.created = static_cast<std::uint64_t>(basic.CreationTime.QuadPart);
  stamp.written = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
  stamp.changed = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
  return stamp;
}

// The C runtime leaves st_ino 0: the handle tells. Wine gives no volume
// serial number (0) for a handle made from a descriptor inherited from a
// Unix process, and the file id is the Unix inode there, which files on
// two file systems may share: the stamp then tells them apart.
FileId file_id(int fd, const struct stat&) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  FILE_ID_INFO info;
  FileId id;
  if (handle == INVALID_HANDLE_VALUE ||
      !GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    return id;
  }
  static_assert(sizeof info.FileId.Identifier == 2 * sizeof id.inode);
  std::memcpy(&id.inode, info.FileId.Identifier, sizeof id.inode);
  std::memcpy(&id.inode_high, info.FileId.Identifier + sizeof id.inode,
              sizeof id.inode_high);
  id.device = info.VolumeSerialNumber;
  id.any_device = info.VolumeSerialNumber == 0;
  if (id.any_device) id.stamp = stamp_of(handle);
  return id;
}

std::uint8_t* allocate(std::size_t size) {
  return static_cast<std::uint8_t*>(std::malloc(size));
}

void release(std::uint8_t* p) { std::free(p); }

// The Windows build of veldo and veldo-utf8 runs on one thread (no
// writer thread: VELDO_WRITER_THREAD is 0 there).
void* start_thread(void (*)(void*), void*) { return nullptr; }
void join_thread(void*) {}
int processors() { return 1; }
// Nothing asks without a writer thread.
Clocks clocks() { return {}; }
int current_processor() { return -1; }

// Windows lets a program choose a pipe's size only when it makes the pipe.
void grow_pipe(int) {}

// Code page 932 holds no character beyond the BMP: each, two UTF-16
// units, becomes one ?, in place.
void one_unit_each(wchar_t* w) {
  wchar_t* to = w;
  for (const wchar_t* from = w; *from != L'\0'; ++from) {
    if (IS_HIGH_SURROGATE(from[0]) && IS_LOW_SURROGATE(from[1])) {
      *to++ = L'?';
      ++from;
    } else {
      *to++ = *from;
    }
  }
  *to = L'\0';
}

// The name in code page 932, the code page of the messages, with one ? for
// each character that it cannot hold: no best fit, which would show é as e
// and name another file than the one given.
const char* shown_name(const char* path, ByteBuffer& room) {
  wchar_t* const w = to_wide(path);
  if (w == nullptr) return path;
  one_unit_each(w);
  constexpr UINT shift_jis = 932;
  constexpr DWORD exact = WC_NO_BEST_FIT_CHARS;
  const int n =
      WideCharToMultiByte(shift_jis, exact, w, -1, nullptr, 0, "?", nullptr);
  const bool done = n > 0 &&
                    room.take(system_calls(), static_cast<std::size_t>(n)) &&
                    WideCharToMultiByte(shift_jis, exact, w, -1,
                                        reinterpret_cast<char*>(room.data()), n,
                                        "?", nullptr) == n;
  std::free(w);
  return done ? reinterpret_cast<const char*>(room.data()) : path;
}

}  // namespace

void take_wide_arguments(int& argc, char**& argv) {
  int n = 0;
  wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return;
  char** const args = static_cast<char**>(std::malloc((n + 1) * sizeof(char*)));
  bool whole = args != nullptr;
  for (int i = 0; whole && i < n; ++i) whole = (args[i] = to_utf8(wide[i]));
  LocalFree(wide);
  if (!whole) return;  // what was taken stays until the process ends
  args[n] = nullptr;
  argc = n;
  argv = args;
}

void prepare_standard_streams() {
  // The streams apply the text rules themselves: the C runtime must not
  // add a CR of its own.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

const SystemCalls& system_calls() {
  static constexpr SystemCalls calls{
      open_read,  read_fd,  write_fd,          close_fd,     fstat_fd,
      file_id,    allocate, release,           start_thread, join_thread,
      processors, clocks,   current_processor, grow_pipe,    shown_name};
  return calls;
}

}  // namespace veldo
