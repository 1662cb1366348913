// veldo-rescue's file calls on Windows. Names are UTF-16 there and come
// and go as UTF-8; every path is a folder's full path with \\?\ before it,
// so that no length limit of MAX_PATH applies, and the relative path after
// it. A reparse point (a symbolic link, a junction) below a root is never
// followed: each call opens it as itself, or refuses it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <string_view>

#include "rescue/tree.h"

namespace veldo::rescue {

namespace {

// errno for Windows' last error, as the POSIX call would set it.
void set_errno() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_DIRECTORY:
      errno = ENOTDIR;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    default:
      errno = EIO;
  }
}

std::wstring to_wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(),
                                    static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                        w.data(), n);
  }
  return w;
}

// A name of NTFS in UTF-8; a lone surrogate (NTFS lets one be) becomes
// U+FFFD, and the name then opens nothing: its entry fails.
std::string to_utf8(const wchar_t* w) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.pop_back();  // the closing NUL
  return s;
}

// How much of path is its root: \\?\C:, \\?\UNC\server\share, or
// \\?\ and a volume's name.
std::size_t root_length(const std::wstring& path) {
  constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
  std::size_t at = 4;  // after \\?\ .
  int parts = 1;
  if (path.compare(0, unc.size(), unc) == 0) {
    at = unc.size();
    parts = 2;
  }
  for (; parts > 0; --parts) {
    const std::size_t slash = path.find(L'\\', at);
    if (slash == std::wstring::npos) return path.size();
    at = slash + 1;
  }
  return at - 1;
}

// The path of a folder as it opens: a root keeps its backslash.
std::wstring opening(const std::wstring& path) {
  return path.size() <= root_length(path) ? path + L"\\" : path;
}

std::wstring self(const Folder& folder) { return opening(folder.path); }

// The path of path under at.
std::wstring under(const Folder& at, const std::string& path) {
  if (path.empty()) return self(at);
  std::wstring w = at.path + L"\\" + to_wide(path);
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  return w;
}

// The full path of a name the command line gives, with \\?\ (or
// \\?\UNC\) before it and no separator at its end.
bool full_path(const char* path, std::wstring& full) {
  const std::wstring w = to_wide(path);
  if (w.empty()) {
    errno = ENOENT;
    return false;
  }
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) {
    set_errno();
    return false;
  }
  std::wstring f(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, f.data(), nullptr);
  if (n == 0 || n >= f.size()) {
    set_errno();
    return false;
  }
  f.resize(n);
  while (f.size() > 1 && (f.back() == L'\\' || f.back() == L'/')) f.pop_back();
  for (wchar_t& c : f) {
    if (c == L'/') c = L'\\';
  }
  if (f.rfind(L"\\\\?\\", 0) == 0) {
    full = f;
  } else if (f.rfind(L"\\\\", 0) == 0) {
    full = L"\\\\?\\UNC\\" + f.substr(2);
  } else {
    full = L"\\\\?\\" + f;
  }
  return true;
}

constexpr DWORD share_all =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_handle(const std::wstring& path, DWORD access, DWORD flags) {
  const HANDLE h = CreateFileW(path.c_str(), access, share_all, nullptr,
                               OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) set_errno();
  return h;
}

// FILETIME counts 100 ns from 1601.
constexpr std::int64_t ticks_to_1970 = 116444736000000000LL;

Time time_of(const FILETIME& t) {
  const std::int64_t ticks =
      static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
          t.dwLowDateTime) -
      ticks_to_1970;
  std::int64_t seconds = ticks / 10000000;
  std::int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return {seconds, rest * 100};
}

FILETIME filetime_of(const Time& t) {
  const auto ticks = static_cast<std::uint64_t>(
      t.seconds * 10000000 + t.nanoseconds / 100 + ticks_to_1970);
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(ticks);
  f.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return f;
}

bool stat_of(HANDLE h, Stat& st) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    set_errno();
    return false;
  }
  const DWORD a = info.dwFileAttributes;
  st.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Kind::symlink
            : (a & FILE_ATTRIBUTE_DIRECTORY) != 0   ? Kind::folder
                                                    : Kind::file;
  st.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
            info.nFileSizeLow;
  st.mode = st.kind == Kind::folder              ? 0777
            : (a & FILE_ATTRIBUTE_READONLY) != 0 ? 0444
                                                 : 0666;
  st.accessed = time_of(info.ftLastAccessTime);
  st.modified = time_of(info.ftLastWriteTime);
  st.id = {info.dwVolumeSerialNumber,
           (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
               info.nFileIndexLow};
  return true;
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A folder's handle, for its identity; its reparse point itself when
// own is set, else what that leads to.
bool open_as_folder(std::wstring path, bool own, Folder& folder) {
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const HANDLE h = open_handle(opening(path), FILE_READ_ATTRIBUTES, flags);
  if (h == INVALID_HANDLE_VALUE) return false;
  Stat st;
  if (!stat_of(h, st) || st.kind != Kind::folder) {
    if (st.kind == Kind::symlink) errno = ELOOP;
    if (st.kind == Kind::file) errno = ENOTDIR;
    CloseHandle(h);
    return false;
  }
  folder.close();
  folder.handle = h;
  folder.path = std::move(path);
  return true;
}

// The last part of path gone: false at a root.
bool strip_last(std::wstring& path) {
  const std::size_t root = root_length(path);
  const std::size_t slash = path.rfind(L'\\');
  if (path.size() <= root || slash == std::wstring::npos || slash < root) {
    return false;
  }
  path.resize(slash);
  return true;
}

int descriptor_of(HANDLE h, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

}  // namespace

bool Folder::is_open() const { return handle != nullptr; }

void Folder::close() {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
  path.clear();
}

bool open_root(const char* path, Folder& folder) {
  std::wstring full;
  return full_path(path, full) && open_as_folder(full, false, folder);
}

bool make_root(const char* path, Folder& folder) {
  std::wstring full;
  if (!full_path(path, full)) return false;
  if (!CreateDirectoryW(full.c_str(), nullptr)) {
    set_errno();
    return false;
  }
  return open_as_folder(full, true, folder);
}

bool open_parent(const char* path, Folder& folder) {
  std::wstring full;
  if (!full_path(path, full)) return false;
  if (!strip_last(full)) {
    errno = ENOENT;
    return false;
  }
  return open_as_folder(full, false, folder);
}

bool open_folder(const Folder& at, const std::string& path, Folder& folder) {
  return open_as_folder(under(at, path), !path.empty(), folder);
}

bool make_folder(const Folder& at, const std::string& path) {
  if (CreateDirectoryW(under(at, path).c_str(), nullptr)) return true;
  set_errno();
  return false;
}

// A folder's read-only attribute keeps nothing from being written in it.
void let_write(const Folder&) {}

bool folder_stat(const Folder& folder, Stat& st) {
  return stat_of(folder.handle, st);
}

// Up the folder's path as the system resolved it, where it tells, so that
// a folder reached through a link is seen where it is.
std::vector<Identity> folders_up(const Folder& folder) {
  std::vector<Identity> up;
  std::wstring path = folder.path;
  wchar_t resolved[32768];
  const DWORD n = GetFinalPathNameByHandleW(folder.handle, resolved,
                                            sizeof resolved / sizeof *resolved,
                                            FILE_NAME_NORMALIZED);
  if (n > 0 && n < sizeof resolved / sizeof *resolved) {
    path.assign(resolved, n);
    while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  }
  for (;;) {
    Folder f;
    Stat st;
    if (!open_as_folder(path, false, f) || !folder_stat(f, st)) {
      break;
    }
    if (!up.empty() && up.back() == st.id) break;
    up.push_back(st.id);
    if (!strip_last(path)) break;
  }
  return up;
}

bool list_names(const Folder& folder, std::vector<std::string>& names) {
  WIN32_FIND_DATAW data;
  const std::wstring pattern = folder.path + L"\\*";
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;  // none
    set_errno();
    return false;
  }
  do {
    const wchar_t* name = data.cFileName;
    if (wcscmp(name, L".") != 0 && wcscmp(name, L"..") != 0) {
      names.push_back(to_utf8(name));
    }
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    SetLastError(error);
    set_errno();
    return false;
  }
  return true;
}

bool stat_at(const Folder& at, const std::string& path, Stat& st) {
  const HANDLE h =
      open_handle(under(at, path), FILE_READ_ATTRIBUTES,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = stat_of(h, st);
  CloseHandle(h);
  return ok;
}

// (NTFS leaves a file's access time as it was unless the system is set to
// keep it, and keeping it unchanged here would take the right to write.)
int open_file(const Folder& at, const std::string& path) {
  const HANDLE h =
      open_handle(under(at, path), GENERIC_READ,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) return -1;
  Stat st;
  if (!stat_of(h, st) || st.kind != Kind::file) {
    if (st.kind == Kind::symlink) errno = ELOOP;
    CloseHandle(h);
    return -1;
  }
  return descriptor_of(h, _O_RDONLY | _O_BINARY);
}

int create_file(const Folder& at, const std::string& path, unsigned) {
  const HANDLE h =
      CreateFileW(under(at, path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno();
    return -1;
  }
  return descriptor_of(h, _O_WRONLY | _O_BINARY);
}

int append_file(const Folder& at, const std::string& name) {
  const HANDLE h = CreateFileW(
      under(at, name).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno();
    return -1;
  }
  return descriptor_of(h, _O_WRONLY | _O_APPEND | _O_BINARY);
}

void close_file(int fd) { ::_close(fd); }

bool file_stat(int fd, Stat& st) {
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return stat_of(h, st);
}

// NTFS leaves no hole where a file is not marked sparse: the bytes skipped
// are written as zeros, which reads the same.
bool skip_output(int fd, std::uint64_t n) {
  return ::_lseeki64(fd, static_cast<__int64>(n), SEEK_CUR) >= 0;
}

bool set_length(int fd, std::uint64_t size) {
  return ::_chsize_s(fd, static_cast<__int64>(size)) == 0;
}

// The times, then a mode without the owner's write as the read-only
// attribute; the handle still writes.
bool set_file(int fd, const Stat& st) {
  const HANDLE h = handle_of(fd);
  const FILETIME accessed = filetime_of(st.accessed);
  const FILETIME modified = filetime_of(st.modified);
  if (!SetFileTime(h, nullptr, &accessed, &modified)) {
    set_errno();
    return false;
  }
  if ((st.mode & 0200) != 0) return true;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
    set_errno();
    return false;
  }
  return true;
}

// A folder's times; its mode has no place on Windows.
bool set_folder(const Folder& at, const std::string& path, const Stat& st) {
  const HANDLE h =
      open_handle(under(at, path), FILE_WRITE_ATTRIBUTES,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FILETIME accessed = filetime_of(st.accessed);
  const FILETIME modified = filetime_of(st.modified);
  const bool ok = SetFileTime(h, nullptr, &accessed, &modified);
  if (!ok) set_errno();
  CloseHandle(h);
  return ok;
}

bool rename_at(const Folder& at, const std::string& from,
               const std::string& to) {
  if (MoveFileExW(under(at, from).c_str(), under(at, to).c_str(),
                  MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  set_errno();
  return false;
}

bool rename_new(const Folder& at, const std::string& from,
                const std::string& to) {
  if (MoveFileExW(under(at, from).c_str(), under(at, to).c_str(), 0)) {
    return true;
  }
  set_errno();
  return false;
}

// A read-only file (a temporary whose run stopped after its mode was set)
// loses the attribute first.
bool remove_at(const Folder& at, const std::string& path) {
  const std::wstring w = under(at, path);
  if (DeleteFileW(w.c_str())) return true;
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (GetLastError() == ERROR_ACCESS_DENIED &&
      attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      SetFileAttributesW(w.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
      DeleteFileW(w.c_str())) {
    return true;
  }
  set_errno();
  return false;
}

namespace {
constexpr char hold_name[] = "veldo-rescue.lock";
}

bool hold_folder(const Folder& folder, Folder& hold) {
  const HANDLE h = CreateFileW(
      under(folder, hold_name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const bool held = GetLastError() == ERROR_SHARING_VIOLATION;
    set_errno();
    if (held) errno = EBUSY;
    return false;
  }
  hold.close();
  hold.handle = h;
  return true;
}

const char* hold_file_name() { return hold_name; }

bool sync_folders(const Folder&) { return true; }

bool absolute_path(const char* path, std::string& absolute) {
  std::wstring full;
  if (!full_path(path, full)) return false;
  absolute = to_utf8(full.c_str());
  return true;
}

bool progress_terminal(int fd) {
  DWORD mode = 0;
  const HANDLE h = handle_of(fd);
  return ::_isatty(fd) != 0 && GetConsoleMode(h, &mode) &&
         SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::size_t terminal_columns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle_of(fd), &info)) return 80;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? static_cast<std::size_t>(width) : 80;
}

int worker_threads(int) {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    return 1;
  }
  const int n = __builtin_popcountll(process);
  return n > 0 ? n : 1;
}

}  // namespace veldo::rescue
