// veldo-rescue on trees the tests make: every counterpart, the manifest,
// the times and modes, the source left as it was; the refusals; a run
// stopped midway and run again; a full disk, through the system calls'
// seam; the command line and the progress line, of the built program.

#include "rescue/rescue.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rescue/names.h"
#include "rescue/record.h"
#include "rescue/sha256.h"
#include "rescue/texts.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using namespace veldo::rescue;

namespace {

using veldo::testing::read_file;
using veldo::testing::write_file;

std::string sha256_of(const std::string& bytes) {
  Sha256 sha;
  sha.update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return sha.hex();
}

// What a program wrote on standard output and its status.
struct Ran {
  std::string out;
  std::string err;
  int status = -1;
};

Ran run_program(const std::vector<std::string>& args) {
  char out_name[] = "/tmp/rescue-out-XXXXXX";
  char err_name[] = "/tmp/rescue-err-XXXXXX";
  const int out = ::mkstemp(out_name);
  const int err = ::mkstemp(err_name);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out);
  ::close(err);
  Ran ran;
  ran.out = read_file(out_name);
  ran.err = read_file(err_name);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::unlink(out_name);
  ::unlink(err_name);
  return ran;
}

// A folder of the test's own, removed at the end.
struct Scratch {
  fs::path dir;
  Scratch() {
    char name[] = "/tmp/veldo-rescue-test-XXXXXX";
    dir = ::mkdtemp(name);
  }
  ~Scratch() {
    std::error_code ec;
    fs::permissions(dir, fs::perms::all, ec);
    for (auto& e : fs::recursive_directory_iterator(dir, ec)) {
      if (e.is_directory(ec) && !e.is_symlink(ec)) {
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add,
                        ec);
      }
    }
    fs::remove_all(dir, ec);
  }
};

const std::string sjis_name = "\x95\xf1\x8d\x90\x8f\x91.DOC";  // 報告書.DOC
const std::string sjis_text =
    "\x93\xfa\x96\x7b\x8c\xea\r\n\x84\xa0\x84\x9f\r\n\x1a";  // 日本語 │─
// Two codes CP932 does not decode (one with hexadecimal letters), a 外字
// and text after the end mark: the marks and the 外字 counted apart.
const std::string marked_text =
    "a\x85\x40z\r\nb\xf0\x40\xeb\x40\r\n\x1a"
    "after";

// A socket bound at path, left there once closed; whether it was made.
bool make_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                            sizeof address) == 0;
  ::close(fd);
  return bound;
}

// The fixture tree: everything veldo-rescue meets on an old disk. The
// device is /dev/zero's, which never ends if read; only root may make
// one, so it is there only when the tests run as root.
bool tree_has_device = false;

void make_tree(const fs::path& src) {
  fs::create_directories(src / "nested" / "deeper");
  write_file(src / "plain.txt", sjis_text);
  write_file(src / "marked.txt", marked_text);
  write_file(src / sjis_name, sjis_text);
  write_file(src / "メモ.txt", sjis_text);
  write_file(src / "with space.txt", sjis_text);
  write_file(src / "nested" / "deeper" / "inner.txt", sjis_text);
  std::string utf8;
  for (int i = 0; i < 10; ++i) utf8 += "日本語のテキスト\n";
  write_file(src / "utf8.txt", utf8);
  write_file(src / "jis.txt", "\x1b$BF|K\\8l\x1b(B\n");
  write_file(src / "binary.bin",
             std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  write_file(src / "empty.txt", "");
  fs::create_symlink("/etc/passwd", src / "link");
  ::mkfifo((src / "fifo").c_str(), 0644);
  ASSERT_TRUE(make_socket(src / "socket")) << std::strerror(errno);
  tree_has_device =
      ::mknod((src / "device").c_str(), S_IFCHR | 0644, ::makedev(1, 5)) == 0;
  ::chmod((src / "plain.txt").c_str(), 04751);  // setuid dropped
  ::chmod((src / "nested").c_str(), 0750);
  const timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
  for (const char* p : {"plain.txt", "marked.txt", "nested/deeper/inner.txt",
                        "nested/deeper", "nested"}) {
    ::utimensat(AT_FDCWD, (src / p).c_str(), old, AT_SYMLINK_NOFOLLOW);
  }
}

// What a tree holds: each entry's kind, mode, modification time and bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root);
       it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::ostringstream s;
    s << std::oct << st.st_mode << std::dec;
    // The manifest's own times are those of the run that wrote it.
    const std::string name = it->path().filename().string();
    if (name != manifest_name && name != codes_name && name != record_name) {
      s << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    }
    if (S_ISREG(st.st_mode)) s << " " << sha256_of(read_file(it->path()));
    tree[fs::relative(it->path(), root).string()] = s.str();
  }
  return tree;
}

// The rows of a CSV file, split as RFC 4180 has it.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  rows.pop_back();  // after the last CR LF
  return rows;
}

std::map<std::string, std::vector<std::string>> manifest_by_path(
    const fs::path& dst) {
  std::map<std::string, std::vector<std::string>> rows;
  for (const auto& row : csv_rows(read_file(dst / manifest_name))) {
    rows[row[0]] = row;
  }
  return rows;
}

// The system's calls, with writes to files that fail once a number of
// bytes has gone out, as on a disk that is full; standard error kept.
struct Disk {
  std::mutex lock;
  std::size_t room = SIZE_MAX;
  std::string err;
};
Disk disk;

ssize_t faulty_write(int fd, const void* buf, std::size_t n) {
  std::lock_guard<std::mutex> lock(disk.lock);
  if (fd == 2) {
    disk.err.append(static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  }
  if (n > disk.room) {
    errno = ENOSPC;
    return -1;
  }
  disk.room -= n;
  return veldo::system_calls().write(fd, buf, n);
}

// And a disk that cannot read the files of one size: their reads fail
// with EIO.
std::atomic<off_t> unreadable_size{-1};

// And something that happens to the disk while a run reads it: once, at
// the first read of a file of the hook's size from the hook's offset on.
struct ReadHook {
  std::mutex lock;
  off_t size = -1;
  off_t from = 0;
  std::function<void()> act;
};
ReadHook read_hook;

void on_read(off_t size, off_t from, std::function<void()> act) {
  std::lock_guard<std::mutex> lock(read_hook.lock);
  read_hook.size = size;
  read_hook.from = from;
  read_hook.act = std::move(act);
}

ssize_t faulty_read(int fd, void* buf, std::size_t n) {
  struct stat st {};
  if (fd > 2 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size == unreadable_size) {
      errno = EIO;
      return -1;
    }
    std::function<void()> act;
    {
      std::lock_guard<std::mutex> lock(read_hook.lock);
      if (st.st_size == read_hook.size &&
          ::lseek(fd, 0, SEEK_CUR) >= read_hook.from) {
        act = std::move(read_hook.act);
        read_hook.size = -1;
      }
    }
    if (act) act();
  }
  return veldo::system_calls().read(fd, buf, n);
}

const veldo::SystemCalls& faulty_calls() {
  static const veldo::SystemCalls calls = [] {
    veldo::SystemCalls c = veldo::system_calls();
    c.write = faulty_write;
    c.read = faulty_read;
    return c;
  }();
  return calls;
}

int rescue_quietly(const fs::path& src, const fs::path& dst,
                   Options options = {}) {
  {
    std::lock_guard<std::mutex> lock(disk.lock);
    disk.err.clear();
  }
  return rescue(src.c_str(), dst.c_str(), faulty_calls(), options);
}

// prefix, n and suffix: built by append, which GCC 12's -Wrestrict does
// not take for an overlapping copy as it does operator+ on a literal.
std::string numbered(const char* prefix, std::uint64_t n,
                     const char* suffix = "") {
  std::string name(prefix);
  name.append(std::to_string(n));
  name.append(suffix);
  return name;
}

std::string utf8_of(const fs::path& file) {
  return run_program({VELDO_UTF8_BINARY, file.string()}).out;
}

}  // namespace

TEST(RescueNames, DecodedKeptAndToldApart) {
  std::string decoded;
  EXPECT_TRUE(decode_cp932_name(sjis_name, decoded));
  EXPECT_EQ(decoded, "報告書.DOC");
  EXPECT_TRUE(decode_cp932_name("\x95\x5c.txt", decoded));  // 表: trail 0x5C
  EXPECT_EQ(decoded, "表.txt");
  struct Kept {
    const char* name;
    const char* why;
  };
  for (const Kept& k :
       {Kept{"plain.txt", "ASCII is UTF-8"}, Kept{"メモ.txt", "valid UTF-8"},
        Kept{"\x95", "a lead byte alone"},
        Kept{"\x85\x40", "a code CP932 does not decode"},
        Kept{"\xff.txt", "a byte CP932 does not decode"}}) {
    EXPECT_FALSE(decode_cp932_name(k.name, decoded)) << k.why;
  }
  EXPECT_FALSE(valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_TRUE(valid_utf8("\xf0\x9f\x98\x80"));
  EXPECT_EQ(told_apart("報告書.DOC", 2), "報告書~2.DOC");
  EXPECT_EQ(told_apart("README", 3), "README~3");
  EXPECT_EQ(told_apart(".profile", 2), ".profile~2");
  EXPECT_EQ(told_apart("a.txt.veldo-part", 2), "a.txt.veldo-part~2");
  EXPECT_EQ(shown_utf8("a\xffz"), "a\xef\xbf\xbdz");
}

TEST(RescueNames, FoldedAsAFileSystemThatIgnoresCase) {
  struct Case {
    const char* name;
    const char* folded;
  };
  for (const Case& c : {
           Case{"README.TXT", "readme.txt"},
           Case{"ＡＢＣ.doc", "ａｂｃ.doc"},        // full-width Latin
           Case{"ΑΩ", "αω"},                        // Greek
           Case{"ЯЁЖ", "яёж"},                      // Cyrillic, Ё among them
           Case{"報告書ｱ@[`{", "報告書ｱ@[`{"},      // no capitals
           Case{"\x95\xf1Z\xff", "\x95\xf1z\xff"},  // bytes no UTF-8 holds
       }) {
    EXPECT_EQ(folded(c.name), c.folded) << c.name;
  }
}

// Names that differ in case only are one file on NTFS, FAT and exFAT:
// every source keeps an output of its own there, its row naming it.
TEST(Rescue, NamesThatDifferInCaseOnlyKeepAnOutputEach) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  fs::create_directories(src / "Sub");
  fs::create_directories(src / "sub");
  write_file(src / "Sub" / "x.txt", "upper folder\r\n");
  write_file(src / "sub" / "x.txt", "lower folder\r\n");
  write_file(src / "A.TXT", "upper\r\n");
  write_file(src / "a.txt", "lower\r\n");
  write_file(src / "ＡＢ.txt", "full-width upper\r\n");
  write_file(src / "ａｂ.txt", "full-width lower\r\n");
  ASSERT_EQ(rescue_quietly(src, dst), veldo::status_ok) << disk.err;
  struct Output {
    const char* path;
    const char* text;
  };
  for (const Output& o :
       {Output{"A.TXT", "upper\n"}, Output{"a~2.txt", "lower\n"},
        Output{"Sub/x.txt", "upper folder\n"},
        Output{"sub~2/x.txt", "lower folder\n"},
        Output{"ＡＢ.txt", "full-width upper\n"},
        Output{"ａｂ~2.txt", "full-width lower\n"}}) {
    EXPECT_EQ(read_file(dst / o.path), o.text) << o.path;
  }
  const std::string manifest = read_file(dst / manifest_name);
  EXPECT_NE(manifest.find("a~2.txt," + hex_bytes("a.txt")), std::string::npos)
      << manifest;
  const auto once = snapshot(dst);
  EXPECT_EQ(rescue_quietly(src, dst), veldo::status_ok) << disk.err;
  EXPECT_EQ(snapshot(dst), once);
}

TEST(Rescue, EveryCounterpartManifestTimesModesAndTheSourceUnchanged) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  make_tree(src);
  // A UTF-8 name that the Shift JIS one decodes to: the name kept as it
  // is keeps it, the decoded one is told apart.
  write_file(src / "報告書.DOC", "utf-8 name\r\n");
  const auto before = snapshot(src);

  EXPECT_EQ(rescue_quietly(src, dst), status_marked) << disk.err;
  EXPECT_EQ(snapshot(src), before);

  // Converted: exactly what veldo-utf8 writes.
  for (const char* p : {"plain.txt", "marked.txt", "メモ.txt", "with space.txt",
                        "nested/deeper/inner.txt", "empty.txt", "報告書.DOC"}) {
    EXPECT_EQ(read_file(dst / p), utf8_of(src / p)) << p;
  }
  EXPECT_EQ(read_file(dst / "報告書~2.DOC"), utf8_of(src / sjis_name));
  EXPECT_EQ(read_file(dst / "plain.txt"), "日本語\n│─\n");
  // Copied unchanged.
  for (const char* p : {"utf8.txt", "jis.txt", "binary.bin"}) {
    EXPECT_EQ(read_file(dst / p), read_file(src / p)) << p;
  }
  // Skipped: not made, and the link not followed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "link")));
  for (const char* p : {"fifo", "socket", "device"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / p))) << p;
  }

  // Times and modes, without setuid.
  struct stat st {};
  ::stat((dst / "plain.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  ::stat((dst / "nested").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  ::stat((dst / "nested/deeper").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);

  // No temporary is left.
  for (auto& e : fs::recursive_directory_iterator(dst)) {
    EXPECT_FALSE(temporary_name(e.path().filename().string())) << e.path();
  }

  // The manifest: a header, then a row per entry in walk order.
  const auto rows = csv_rows(read_file(dst / manifest_name));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{
                "path", "source name", "result", "detail", "source size",
                "source sha256", "output size", "marks", "gaiji",
                "after end mark", "output sha256", "text after end mark"}));
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < rows.size(); ++i) paths.push_back(rows[i][0]);
  std::vector<std::string> expected = {"binary.bin",
                                       "device",
                                       "empty.txt",
                                       "fifo",
                                       "jis.txt",
                                       "link",
                                       "marked.txt",
                                       "marked.txt.after-eof.txt",
                                       "nested",
                                       "nested/deeper",
                                       "nested/deeper/inner.txt",
                                       "plain.txt",
                                       "socket",
                                       "utf8.txt",
                                       "with space.txt",
                                       "報告書~2.DOC",
                                       "メモ.txt",
                                       "報告書.DOC"};
  if (!tree_has_device) {
    expected.erase(expected.begin() + 1);
    std::printf("[  NOTE    ] no device in the tree: only root may make one\n");
  }
  EXPECT_EQ(paths, expected);
  const auto by_path = manifest_by_path(dst);
  struct Row {
    const char* path;
    const char* source_name;
    const char* result;
    const char* detail;
  };
  for (const Row& r : {
           Row{"binary.bin", "", "copied", "binary"},
           Row{"empty.txt", "", "converted", ""},
           Row{"fifo", "", "skipped", "FIFO"},
           Row{"jis.txt", "", "copied", "ISO-2022-JP"},
           Row{"link", "", "skipped", "symbolic link"},
           Row{"marked.txt", "", "converted with marks", ""},
           Row{"nested", "", "folder", ""},
           Row{"socket", "", "skipped", "socket"},
           Row{"plain.txt", "", "converted", ""},
           Row{"utf8.txt", "", "copied", "UTF-8"},
           Row{"報告書~2.DOC", "95f18d908f912e444f43", "converted", ""},
           Row{"報告書.DOC", "", "converted", ""},
       }) {
    ASSERT_EQ(by_path.count(r.path), 1u) << r.path;
    const auto& row = by_path.at(r.path);
    ASSERT_EQ(row.size(), 12u);
    EXPECT_EQ(row[1], r.source_name) << r.path;
    EXPECT_EQ(row[2], r.result) << r.path;
    EXPECT_EQ(row[3], r.detail) << r.path;
  }
  // Sizes and digests, as sha256sum gives them.
  for (const char* p : {"plain.txt", "binary.bin", "empty.txt"}) {
    const auto& row = by_path.at(p);
    EXPECT_EQ(row[4], std::to_string(fs::file_size(src / p))) << p;
    EXPECT_EQ(row[5], sha256_of(read_file(src / p))) << p;
    EXPECT_EQ(row[6], std::to_string(fs::file_size(dst / p))) << p;
    EXPECT_EQ(row[10], sha256_of(read_file(dst / p))) << p;
  }
  EXPECT_EQ(by_path.at("marked.txt")[7], "2");
  EXPECT_EQ(by_path.at("marked.txt")[8], "1");
  EXPECT_EQ(by_path.at("marked.txt")[9], "5");
  EXPECT_EQ(by_path.at("plain.txt")[9], "0");
  // The text after the end mark, kept beside the output, in a row of its
  // own; the padding of the others is no loss.
  EXPECT_EQ(by_path.at("marked.txt")[11], "5");
  EXPECT_EQ(by_path.at("plain.txt")[11], "0");
  const auto& kept = by_path.at("marked.txt.after-eof.txt");
  EXPECT_EQ(kept[1], hex_bytes("marked.txt"));
  EXPECT_EQ(kept[2], "after end mark");
  EXPECT_EQ(kept[3], "marked.txt");
  EXPECT_EQ(kept[5], sha256_of(marked_text));
  EXPECT_EQ(kept[7], "0");
  EXPECT_EQ(kept[10], sha256_of("after"));
  EXPECT_EQ(read_file(dst / "marked.txt.after-eof.txt"), "after");
  EXPECT_EQ(by_path.at("fifo")[4], "");
  if (tree_has_device) {
    EXPECT_EQ(by_path.at("device")[2], "skipped");
    EXPECT_EQ(by_path.at("device")[3], "device");
  }

  // The codes: veldo-utf8's report, gathered.
  EXPECT_EQ(csv_rows(read_file(dst / codes_name)),
            (std::vector<std::vector<std::string>>{
                {"path", "code", "count", "first line", "first offset"},
                {"marked.txt", "8540", "1", "1", "1"},
                {"marked.txt", "EB40", "1", "2", "9"}}));
}

TEST(Rescue, CleanTreeIsStatusZeroAndSecondRunChangesNothing) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  fs::create_directories(src / "a");
  write_file(src / "a" / "x.txt", sjis_text);
  write_file(src / "y.txt", sjis_text);
  EXPECT_EQ(rescue_quietly(src, dst), veldo::status_ok) << disk.err;
  const auto once = snapshot(dst);
  const auto inode = [&](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
  };
  const ino_t y = inode(dst / "y.txt");
  // An output changed by hand, in its bytes and not its size, and one
  // with its mode and time changed.
  write_file(dst / "a" / "x.txt", std::string(17, 'X'));
  ASSERT_EQ(fs::file_size(dst / "a" / "x.txt"),
            utf8_of(src / "a" / "x.txt").size());
  ::chmod((dst / "y.txt").c_str(), 0600);
  EXPECT_EQ(rescue_quietly(src, dst), veldo::status_ok) << disk.err;
  // Each is what the source makes again; the one whose bytes were right
  // stays the same file, written no more.
  EXPECT_EQ(snapshot(dst), once);
  EXPECT_EQ(inode(dst / "y.txt"), y);
  // Not a terminal: the summary alone, its counts adding up to its total,
  // and where the manifest is.
  EXPECT_EQ(disk.err,
            "veldo-rescue: 3 件: フォルダー 1、変換 2、〓あり 0、コピー 0、"
            "スキップ 0、失敗 0\nveldo-rescue: Ctrl-Z の後にテキストがある"
            "ファイル 0、外字を含むファイル 0。結果の一覧は出力フォルダーの " +
                std::string(manifest_name) + " と " + codes_name + " です\n");
}

TEST(Rescue, RefusesBeforeWritingAnything) {
  Scratch s;
  const fs::path src = s.dir / "src";
  make_tree(src);
  fs::create_directories(s.dir / "full");
  write_file(s.dir / "full" / "stranger.txt", "not ours");
  fs::create_directories(s.dir / "clash");
  write_file(s.dir / "clash" / manifest_name, "a source file");
  fs::create_directories(s.dir / "clash2");
  write_file(s.dir / "clash2" / "VELDO-RESCUE.CSV", "a source file");
  struct Case {
    fs::path src;
    fs::path dst;
    const char* what;
  };
  for (const Case& c : {
           Case{src, src, "the same folder"},
           Case{src, src / "nested" / "out", "DST inside SRC"},
           Case{src, src / "nested", "DST an existing folder inside SRC"},
           Case{src / "nested", src, "SRC inside DST"},
           Case{src, s.dir / "full", "DST holding what no run of SRC made"},
           Case{s.dir / "clash", s.dir / "out",
                "a SRC file named as the manifest"},
           Case{s.dir / "clash2", s.dir / "out4",
                "a SRC file named as the manifest but for case"},
           Case{s.dir / "missing", s.dir / "out2", "no SRC"},
           Case{src / "plain.txt", s.dir / "out3", "SRC not a folder"},
       }) {
    const auto before = snapshot(s.dir);
    EXPECT_EQ(rescue_quietly(c.src, c.dst), status_refused) << c.what;
    EXPECT_EQ(snapshot(s.dir), before) << c.what;
    EXPECT_NE(disk.err.find("veldo-rescue: "), std::string::npos) << c.what;
  }
}

TEST(Rescue, RunStoppedMidwayThenAgainIsOneCleanRun) {
  Scratch s;
  const fs::path src = s.dir / "src";
  make_tree(src);
  ASSERT_EQ(rescue_quietly(src, s.dir / "clean"), status_marked);
  for (std::uint64_t after : {0, 3, 6}) {
    const fs::path dst = s.dir / numbered("stopped", after);
    Options stop;
    stop.halt_after = after;
    stop.threads = 1;
    EXPECT_EQ(rescue_quietly(src, dst, stop), status_failed);
    EXPECT_FALSE(fs::exists(dst / manifest_name));
    bool temporary = false;
    for (auto& e : fs::recursive_directory_iterator(dst)) {
      temporary = temporary || temporary_name(e.path().filename().string());
    }
    EXPECT_TRUE(temporary) << "the stopped write is left";
    EXPECT_EQ(rescue_quietly(src, dst), status_marked) << disk.err;
    EXPECT_EQ(snapshot(dst), snapshot(s.dir / "clean")) << after;
  }
}

TEST(Rescue, FullDiskFailsRowsGoesOnAndARunAgainFinishes) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  make_tree(src);
  ASSERT_EQ(rescue_quietly(src, s.dir / "clean"), status_marked);
  {
    // The record's heading, then the first file or two, then full.
    std::lock_guard<std::mutex> lock(disk.lock);
    disk.room = std::strlen(record_heading) + 1 + std::strlen("source ") +
                2 * fs::canonical(src).string().size() + 1 + 40;
  }
  Options one;
  one.threads = 1;
  const int status = rescue_quietly(src, dst, one);
  {
    std::lock_guard<std::mutex> lock(disk.lock);
    disk.room = SIZE_MAX;
  }
  EXPECT_EQ(status, status_failed);
  EXPECT_NE(disk.err.find(std::strerror(ENOSPC)), std::string::npos)
      << disk.err;
  // Every file went through: the later ones failed, none is partial.
  for (auto& e : fs::recursive_directory_iterator(dst)) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(temporary_name(name)) << e.path();
    if (e.is_regular_file() && name != manifest_name && name != codes_name &&
        name != record_name) {
      const auto rel = fs::relative(e.path(), dst);
      EXPECT_EQ(read_file(e.path()), read_file(s.dir / "clean" / rel)) << rel;
    }
  }
  EXPECT_EQ(rescue_quietly(src, dst), status_marked) << disk.err;
  EXPECT_EQ(snapshot(dst), snapshot(s.dir / "clean"));
}

// A big file's output goes out on a thread of its own: a full disk there
// fails the file as it fails a small one, with nothing left of it.
TEST(Rescue, FullDiskUnderABigConversion) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  fs::create_directories(src);
  std::string big;
  while (big.size() < (3u << 20)) big += "\x93\xfa\x96\x7b\x8c\xea\x84\xa5\n";
  write_file(src / "big.txt", big);
  {
    std::lock_guard<std::mutex> lock(disk.lock);
    disk.room = 1u << 20;
  }
  const int status = rescue_quietly(src, dst);
  {
    std::lock_guard<std::mutex> lock(disk.lock);
    disk.room = SIZE_MAX;
  }
  EXPECT_EQ(status, status_failed);
  EXPECT_EQ(manifest_by_path(dst).at("big.txt")[3], std::strerror(ENOSPC));
  for (auto& e : fs::directory_iterator(dst)) {
    EXPECT_FALSE(temporary_name(e.path().filename().string())) << e.path();
  }
  EXPECT_FALSE(fs::exists(dst / "big.txt"));
}

// When the manifest alone cannot be written, the outputs stand, and the
// summary and the status say that it failed: no 失敗 0 with status 4.
TEST(Rescue, ManifestThatFailsIsToldAsAFailure) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  fs::create_directories(src);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    write_file(src / name, sjis_text);
  }
  {
    // Room for the record, its lines and the outputs, written a little
    // at a time, but not for the manifest, written at once at the end.
    std::lock_guard<std::mutex> lock(disk.lock);
    disk.room = std::strlen(record_heading) + 1 + std::strlen("source ") +
                2 * fs::canonical(src).string().size() + 1 + 3 * (11 + 17) + 60;
  }
  Options one;
  one.threads = 1;
  const int status = rescue_quietly(src, dst, one);
  {
    std::lock_guard<std::mutex> lock(disk.lock);
    disk.room = SIZE_MAX;
  }
  EXPECT_EQ(status, status_failed) << disk.err;
  EXPECT_FALSE(fs::exists(dst / manifest_name));
  EXPECT_EQ(read_file(dst / "c.txt"), "日本語\n│─\n");
  EXPECT_NE(disk.err.find(summary_no_manifest), std::string::npos) << disk.err;
  // A run again writes it.
  EXPECT_EQ(rescue_quietly(src, dst), veldo::status_ok) << disk.err;
  EXPECT_TRUE(fs::exists(dst / manifest_name));
}

TEST(Rescue, UnreadableFileIsAFailedRowAndTheRunGoesOn) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  make_tree(src);
  write_file(src / "bad.txt", std::string(333, 'x'));
  // Its message names it as the manifest does: decoded, and each control
  // byte shown, not sent to the terminal.
  write_file(src / "\x93\xfa\x96\x7b.txt", std::string(333, 'x'));
  write_file(src / "ctl\x1b[2J.txt", std::string(333, 'x'));
  unreadable_size = 333;
  const int status = rescue_quietly(src, dst);
  unreadable_size = -1;
  EXPECT_EQ(status, status_failed);
  for (const char* shown : {"bad.txt", "日本.txt", "ctl\\x1b[2J.txt"}) {
    EXPECT_NE(disk.err.find("veldo-rescue: " + std::string(shown) + ": " +
                            std::string(std::strerror(EIO))),
              std::string::npos)
        << disk.err;
  }
  EXPECT_EQ(disk.err.find('\x1b'), std::string::npos);
  EXPECT_FALSE(fs::exists(dst / "bad.txt"));
  EXPECT_FALSE(fs::exists(dst / "bad.txt.veldo-part"));
  const auto rows = manifest_by_path(dst);
  EXPECT_EQ(rows.at("bad.txt")[2], "failed");
  EXPECT_EQ(rows.at("bad.txt")[3], std::strerror(EIO));
  EXPECT_EQ(rows.at("plain.txt")[2], "converted");  // the others went on
  EXPECT_EQ(read_file(dst / "utf8.txt"), read_file(src / "utf8.txt"));
}

// A rerun does every file again from its source as it now is: an output
// an earlier run left is never kept for its name alone.
TEST(Rescue, RerunAfterTheSourceChangedWritesWhatItNowHolds) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  fs::create_directories(src / "a");
  write_file(src / "a" / "x.txt", sjis_text);
  write_file(src / "y.txt", sjis_text);
  ASSERT_EQ(rescue_quietly(src, dst), veldo::status_ok) << disk.err;
  write_file(src / "a" / "x.txt", marked_text);  // a second snapshot
  fs::remove(src / "y.txt");
  EXPECT_EQ(rescue_quietly(src, dst), status_marked) << disk.err;
  // The output of a source now gone stays, told; the record keeps it, so
  // that the run after takes the folder still.
  EXPECT_EQ(read_file(dst / "y.txt"), "日本語\n│─\n");
  EXPECT_NE(disk.err.find("前の実行での出力が 1 件残っています（y.txt など）"),
            std::string::npos)
      << disk.err;
  EXPECT_EQ(rescue_quietly(src, dst), status_marked) << disk.err;
  EXPECT_EQ(read_file(dst / "a" / "x.txt"), utf8_of(src / "a" / "x.txt"));
  const auto row = manifest_by_path(dst).at("a/x.txt");
  EXPECT_EQ(row[2], "converted with marks");
  EXPECT_EQ(row[5], sha256_of(marked_text));
  EXPECT_EQ(row[10], sha256_of(read_file(dst / "a" / "x.txt")));
  fs::remove(dst / "y.txt");
  EXPECT_EQ(rescue_quietly(src, dst), status_marked) << disk.err;
  EXPECT_EQ(snapshot(dst), [&] {
    EXPECT_EQ(rescue_quietly(src, s.dir / "clean"), status_marked);
    return snapshot(s.dir / "clean");
  }());
}

// The known answers of SHA-256 (FIPS 180-2's examples): what every digest
// of the manifest is checked against rests on them.
TEST(Rescue, Sha256KnownAnswers) {
  EXPECT_EQ(sha256_of(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_of("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A folder is taken as the output folder only when it is empty or its
// record says a run of this source made all it holds.
TEST(Rescue, RefusesAFolderItsRecordDoesNotVouchFor) {
  Scratch s;
  const fs::path src = s.dir / "src", other = s.dir / "other";
  fs::create_directories(src / "a");
  write_file(src / "a" / "x.txt", sjis_text);
  fs::create_directories(other);
  write_file(other / "y.txt", sjis_text);
  ASSERT_EQ(rescue_quietly(other, s.dir / "of-other"), veldo::status_ok);
  ASSERT_EQ(rescue_quietly(src, s.dir / "stranger"), veldo::status_ok);
  write_file(s.dir / "stranger" / "a" / "added.txt", "no run made this");
  // A folder that shares a name at its top with src, and no record.
  fs::create_directories(s.dir / "same-top" / "a");
  struct Case {
    const char* dst;
    std::string named;  // in the message
  } cases[] = {
      {"of-other", (other).string()},
      {"stranger", "a/added.txt"},
      {"same-top", "a"},
  };
  for (const Case& c : cases) {
    const auto before = snapshot(s.dir);
    EXPECT_EQ(rescue_quietly(src, s.dir / c.dst), status_refused) << c.dst;
    EXPECT_EQ(snapshot(s.dir), before) << c.dst;
    EXPECT_NE(disk.err.find(c.named), std::string::npos) << disk.err;
  }
}

// While a run holds the output folder, a second one into it writes
// nothing; the hold goes with the run that held it.
TEST(Rescue, SecondRunIntoAHeldFolderIsRefused) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  fs::create_directories(src);
  write_file(src / "x.txt", sjis_text);
  fs::create_directories(dst);
  {
    Folder folder, hold;
    ASSERT_TRUE(open_root(dst.c_str(), folder));
    ASSERT_TRUE(hold_folder(folder, hold));
    EXPECT_EQ(rescue_quietly(src, dst), status_refused);
    EXPECT_TRUE(fs::is_empty(dst));
    EXPECT_NE(disk.err.find("実行中の別の veldo-rescue"), std::string::npos)
        << disk.err;
  }
  EXPECT_EQ(rescue_quietly(src, dst), veldo::status_ok) << disk.err;
}

// A folder of the output swapped for a link while a run writes: nothing
// reaches where the link leads, then or on the run after.
TEST(Rescue, FolderSwappedForALinkLeadsNoOutputOutside) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  const fs::path outside = s.dir / "outside";
  fs::create_directories(src / "b");
  fs::create_directories(outside);
  write_file(src / "a.txt", std::string(1111, 'a') + "\r\n");
  for (int i = 0; i < 5; ++i) {
    write_file(src / "b" / numbered("f", static_cast<std::uint64_t>(i), ".txt"),
               sjis_text);
  }
  ASSERT_EQ(rescue_quietly(src, dst), veldo::status_ok) << disk.err;
  Options one;
  one.threads = 1;
  on_read(1113, 0, [&] {
    fs::rename(dst / "b", s.dir / "moved");
    fs::create_directory_symlink(outside, dst / "b");
  });
  rescue_quietly(src, dst, one);
  EXPECT_TRUE(fs::is_empty(outside));
  // The run after finds the link, and fails the folder.
  EXPECT_EQ(rescue_quietly(src, dst, one), status_failed);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(manifest_by_path(dst).at("b")[2], "failed");
  EXPECT_EQ(manifest_by_path(dst).at("b/f0.txt")[3], "its folder failed");
}

// What stands under an output's name when the output is whole, and that
// no run put there, stays: the output fails, named.
TEST(Rescue, AnOutputNeverTakesTheNameOfWhatStandsThere) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  fs::create_directories(src);
  write_file(src / "a.txt", std::string(2222, 'a') + "\r\n");
  write_file(src / "b.txt", sjis_text);
  Options one;
  one.threads = 1;
  // As a file system that takes A.TXT and a.txt for one name would have
  // it: something under the name before the output is put there.
  on_read(2224, 0, [&] { write_file(dst / "a.txt", "there first"); });
  EXPECT_EQ(rescue_quietly(src, dst, one), status_failed);
  EXPECT_EQ(read_file(dst / "a.txt"), "there first");
  EXPECT_EQ(manifest_by_path(dst).at("a.txt")[3],
            "another output stands under its name");
  EXPECT_EQ(manifest_by_path(dst).at("b.txt")[2], "converted");
}

// A source that changes while it is read makes no output and a failed
// row: cut short, or written to in the same length.
TEST(Rescue, SourceChangedWhileReadIsAFailedRow) {
  Scratch s;
  const fs::path src = s.dir / "src";
  fs::create_directories(src);
  std::string text;
  while (text.size() < 300000) text += "\x93\xfa\x96\x7b\x8c\xea\r\n";
  text.resize(300000);
  write_file(src / "big.txt", text);
  write_file(src / "copy.bin", std::string(300001, '\0'));
  write_file(src / "small.txt", sjis_text);
  struct Case {
    const char* name;
    off_t size;
    std::function<void()> change;
  } cases[] = {
      {"big.txt", 300000, [&] { fs::resize_file(src / "big.txt", 150000); }},
      {"copy.bin", 300001,
       [&] {
         const timespec later[2] = {{UTIME_OMIT, 0}, {2000000000, 0}};
         ::utimensat(AT_FDCWD, (src / "copy.bin").c_str(), later, 0);
       }},
  };
  for (const Case& c : cases) {
    const fs::path dst = s.dir / c.name;
    on_read(c.size, 128 * 1024, c.change);
    EXPECT_EQ(rescue_quietly(src, dst), status_failed) << c.name;
    EXPECT_FALSE(fs::exists(dst / c.name)) << c.name;
    const auto rows = manifest_by_path(dst);
    EXPECT_EQ(rows.at(c.name)[2], "failed") << c.name;
    EXPECT_EQ(rows.at(c.name)[3], "changed during the run") << c.name;
    EXPECT_EQ(rows.at("small.txt")[2], "converted") << c.name;
    for (auto& e : fs::directory_iterator(dst)) {
      EXPECT_FALSE(temporary_name(e.path().filename().string())) << e.path();
    }
  }
}

// Names as long as a file system takes, and a tree deeper than a path
// can name: every one mirrored, as cp -a copies them.
TEST(Rescue, LongestNamesAndATreePastThePathLimit) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  fs::create_directories(src);
  for (std::size_t length : {245, 250, 254, 255}) {
    write_file(src / (std::string(length - 4, 'n') + ".txt"), sjis_text);
  }
  // Folders of 200-byte names, each made in the one before, past
  // PATH_MAX (4096), with a file at the bottom.
  const std::string step(200, 'd');
  int at = ::open(src.c_str(), O_RDONLY | O_DIRECTORY);
  const int levels = 25;
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(at, step.c_str(), 0755), 0);
    const int next = ::openat(at, step.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = next;
  }
  const int deep = ::openat(at, "deep.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(deep, sjis_text.data(), sjis_text.size()),
            static_cast<ssize_t>(sjis_text.size()));
  ::close(deep);
  ::close(at);
  // A Shift JIS folder name of 200 bytes, 300 once decoded: shortened to
  // fit, its source name in its row, all below it mirrored.
  std::string long_sjis;
  for (int i = 0; i < 100; ++i) long_sjis += "\x93\xfa";  // 日
  fs::create_directories(src / long_sjis);
  write_file(src / long_sjis / "in.txt", sjis_text);
  EXPECT_EQ(rescue_quietly(src, dst), veldo::status_ok) << disk.err;
  std::string long_row;
  for (const auto& [path, row] : manifest_by_path(dst)) {
    if (row[1] == hex_bytes(long_sjis)) long_row = path;
  }
  ASSERT_FALSE(long_row.empty());
  EXPECT_LE(long_row.size(), 255u);
  EXPECT_EQ(long_row.rfind("日日日", 0), 0u) << long_row;
  EXPECT_EQ(manifest_by_path(dst).at(long_row + "/in.txt")[2], "converted");
  EXPECT_EQ(read_file(dst / long_row / "in.txt"), "日本語\n│─\n");
  for (std::size_t length : {245, 250, 254, 255}) {
    EXPECT_EQ(read_file(dst / (std::string(length - 4, 'n') + ".txt")),
              "日本語\n│─\n")
        << length;
  }
  std::string path;
  for (int i = 0; i < levels; ++i) path += step + "/";
  EXPECT_GT(path.size(), 4096u);
  EXPECT_EQ(manifest_by_path(dst).at(path + "deep.txt")[2], "converted");
  // The bottom file's bytes, read as the run wrote them, by handles.
  at = ::open(dst.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels && at >= 0; ++i) {
    const int next = ::openat(at, step.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = next;
  }
  ASSERT_GE(at, 0);
  char bytes[64] = {};
  const int fd = ::openat(at, "deep.txt", O_RDONLY);
  const ssize_t n = ::read(fd, bytes, sizeof bytes);
  ::close(fd);
  ::close(at);
  EXPECT_EQ(
      std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
      "日本語\n│─\n");
  // Removed as it was made: std::filesystem stops at the path limit.
  EXPECT_EQ(
      std::system(
          ("rm -rf '" + src.string() + "' '" + dst.string() + "'").c_str()),
      0);
}

// The source's own folder keeps its access time, as all below it do.
TEST(Rescue, SourceRootKeepsItsAccessTime) {
  Scratch s;
  const fs::path src = s.dir / "src";
  fs::create_directories(src / "a");
  write_file(src / "a" / "x.txt", sjis_text);
  // Older than its modification, so that a read would move it.
  const timespec old[2] = {{1000000000, 0}, {1500000000, 0}};
  for (const fs::path& p : {src, src / "a"}) {
    ::utimensat(AT_FDCWD, p.c_str(), old, 0);
  }
  EXPECT_EQ(rescue_quietly(src, s.dir / "dst"), veldo::status_ok);
  for (const fs::path& p : {src, src / "a"}) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << p;
  }
}

// What a file is taken for, as veldo-utf8 takes it: a DOS text with the
// NUL slack of a disk image after its Ctrl-Z is converted and loses
// nothing; short UTF-8 and EUC-JP texts are copied; a head of zeros is
// binary; a text that reads both ways is converted and says so.
TEST(Rescue, WhatAFileIsTakenFor) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  fs::create_directories(src);
  struct Case {
    const char* name;
    std::string bytes;
    const char* result;
    const char* detail;
    const char* after_end;
  } cases[] = {
      {"slack.txt", sjis_text + std::string(600, '\0'), "converted", "", "600"},
      {"padded.txt", sjis_text + std::string(20, '\x1a'), "converted", "",
       "20"},
      {"memo-utf8.txt", "メモ", "copied", "UTF-8", ""},
      {"memo-euc.txt", "\xa5\xe1\xa5\xe2", "copied", "EUC-JP", ""},
      {"zeros.img", std::string(200 * 1024, '\0'), "copied", "binary", ""},
      {"both.txt", "\xb1\xb2\r\n", "converted", "ambiguous", "0"},
  };
  for (const Case& c : cases) write_file(src / c.name, c.bytes);
  EXPECT_EQ(rescue_quietly(src, dst), veldo::status_ok) << disk.err;
  const auto rows = manifest_by_path(dst);
  for (const Case& c : cases) {
    const auto& row = rows.at(c.name);
    EXPECT_EQ(row[2], c.result) << c.name;
    EXPECT_EQ(row[3], c.detail) << c.name;
    EXPECT_EQ(row[9], c.after_end) << c.name;
    if (std::string(c.result) == "converted") {
      EXPECT_EQ(read_file(dst / c.name), utf8_of(src / c.name)) << c.name;
    }
  }
  EXPECT_NE(disk.err.find("Ctrl-Z の後にテキストがあるファイル 0"),
            std::string::npos)
      << disk.err;
  // veldo-utf8 says the same of the slack: no text after the Ctrl-Z.
  const Ran slack =
      run_program({VELDO_UTF8_BINARY, (src / "slack.txt").string()});
  EXPECT_EQ(slack.status, 0) << slack.err;
  EXPECT_EQ(slack.err, "");
}

// A sparse file, as a disk image often is, is copied sparse: its holes
// take no more room in the mirror than in the source.
TEST(Rescue, SparseFileStaysSparse) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  fs::create_directories(src);
  const std::string data = "\x89PNG\r\n\x1a\n";
  {
    const int fd = ::open((src / "disk.img").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 64 << 20),
              static_cast<ssize_t>(data.size()));
    ASSERT_EQ(::ftruncate(fd, (96 << 20) + 5), 0);  // a hole at the end too
    ::close(fd);
  }
  struct stat in {};
  ::stat((src / "disk.img").c_str(), &in);
  if (in.st_blocks * 512 > (1 << 20)) GTEST_SKIP() << "no holes here";
  EXPECT_EQ(rescue_quietly(src, dst), veldo::status_ok) << disk.err;
  struct stat out {};
  ::stat((dst / "disk.img").c_str(), &out);
  EXPECT_EQ(out.st_size, in.st_size);
  EXPECT_LE(out.st_blocks * 512, (1 << 20)) << out.st_blocks;
  const auto row = manifest_by_path(dst).at("disk.img");
  EXPECT_EQ(row[2], "copied");
  EXPECT_EQ(row[5], sha256_of(read_file(src / "disk.img")));
  EXPECT_EQ(row[10], row[5]);
  EXPECT_EQ(read_file(dst / "disk.img"), read_file(src / "disk.img"));
}

// The text after the end mark is kept beside the output, decoded as the
// text is, from its first byte that is not padding to its last: the
// padding around it is left out, that inside it kept.
TEST(Rescue, TextAfterTheEndMarkIsKeptBesideTheOutput) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  fs::create_directories(src);
  // Across the first block's end: the mark at its last byte but one.
  const std::string block_end = std::string(128 * 1024 - 2, 'a') + "\x1a";
  std::string taking_turns;
  for (int i = 0; i < 5000; ++i) taking_turns += std::string("\0\x1a", 2);
  std::string turns(1, 'x');  // (appended: GCC 12 misreads a + chain)
  turns.append(128 * 1024, '\x1a');
  turns.append("X");
  turns.append(taking_turns);
  turns.append("Y");
  struct Case {
    const char* name;
    std::string bytes;
    const char* kept;  // nullptr: none
    const char* text_bytes;
  } cases[] = {
      {"pad.txt", std::string("x\x1a\0\0\x1a", 5), nullptr, "0"},
      {"around.txt", "x\x1a\x1aTEXT\x1a", "TEXT", "4"},
      {"inside.txt",
       "x\x1a"
       "A\x1a\x1a"
       "B\x1a",
       "A\x1a\x1a"
       "B",
       "4"},
      {"decoded.txt", "x\x1a\x82\xa0\r\n", "あ\n", "4"},
      {"lead.txt", "x\x1a\x82", "〓", "1"},
      {"block.txt", block_end + std::string("\0\0\0TEXT", 7), "TEXT", "4"},
      // NULs after the first 128 KiB, where they do not make it binary.
      {"turns.txt", turns, nullptr, "10002"},
  };
  for (const Case& c : cases) write_file(src / c.name, c.bytes);
  EXPECT_EQ(rescue_quietly(src, dst), status_marked) << disk.err;
  const auto rows = manifest_by_path(dst);
  for (const Case& c : cases) {
    const std::string kept = std::string(c.name) + ".after-eof.txt";
    EXPECT_EQ(rows.at(c.name)[11], c.text_bytes) << c.name;
    if (c.kept == nullptr && std::string(c.name) != "turns.txt") {
      EXPECT_EQ(rows.count(kept), 0u) << c.name;
      continue;
    }
    ASSERT_EQ(rows.count(kept), 1u) << c.name;
    const std::string text = read_file(dst / kept);
    if (c.kept != nullptr) {
      EXPECT_EQ(text, c.kept) << c.name;
    } else {
      EXPECT_EQ(text, "X" + taking_turns + "Y") << c.name;
    }
    EXPECT_EQ(rows.at(kept)[10], sha256_of(text)) << c.name;
  }
  EXPECT_EQ(rows.at("lead.txt.after-eof.txt")[7], "1");
  EXPECT_NE(disk.err.find("Ctrl-Z の後にテキストがあるファイル 6"),
            std::string::npos)
      << disk.err;
}

// The manifest's fields as RFC 4180 has them: a comma, a quote or a line
// break quoted, each quote doubled; nothing else quoted.
TEST(Rescue, ManifestQuotesWhatItMust) {
  Scratch s;
  const fs::path src = s.dir / "src", dst = s.dir / "dst";
  fs::create_directories(src);
  for (const char* name :
       {"a,b.txt", "q\"uote.txt", "line\nbreak.txt", "plain.txt"}) {
    write_file(src / name, sjis_text);
  }
  ASSERT_EQ(rescue_quietly(src, dst), veldo::status_ok) << disk.err;
  const std::string text = read_file(dst / manifest_name);
  for (const char* row :
       {"\r\n\"a,b.txt\",,converted,", "\r\n\"q\"\"uote.txt\",,converted,",
        "\r\n\"line\nbreak.txt\",,converted,", "\r\nplain.txt,,converted,"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row << text;
  }
}

// A command's first line of output, and whether it ran and said 0.
bool command_output(const std::string& command, std::string& line) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buf[256] = {};
  line.clear();
  // Read to its end: a command cut off would die of SIGPIPE.
  for (bool first = true; std::fgets(buf, sizeof buf, pipe) != nullptr;
       first = false) {
    if (first) line.assign(buf, std::strcspn(buf, "\n"));
  }
  return ::pclose(pipe) == 0;
}

// Onto exFAT, which takes names that differ in case for one (as Unicode
// folds them: Ⅰ and ⅰ, both from Shift JIS names, À and à): every source
// keeps an output of its own, and a run again takes the folder.
TEST(Rescue, OntoExfatEveryNameKeepsAnOutput) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may mount exFAT here";
  std::string line;
  if (!command_output("command -v mkfs.exfat && command -v mount.exfat-fuse && "
                      "command -v losetup",
                      line)) {
    GTEST_SKIP() << "no exfatprogs, exfat-fuse or losetup";
  }
  Scratch s;
  const fs::path image = s.dir / "exfat.img", mount = s.dir / "mnt";
  fs::create_directories(mount);
  std::string device;
  if (!command_output("truncate -s 32M '" + image.string() +
                          "' && mkfs.exfat '" + image.string() +
                          "' >/dev/null && losetup -f --show '" +
                          image.string() + "'",
                      device) ||
      device.empty()) {
    GTEST_SKIP() << "no loop device to be had";
  }
  if (std::system(("mount.exfat-fuse '" + device + "' '" + mount.string() +
                   "' 2>/dev/null")
                      .c_str()) != 0) {
    std::system(("losetup -d '" + device + "'").c_str());
    GTEST_SKIP() << "exFAT could not be mounted (no FUSE?)";
  }
  const fs::path src = s.dir / "src", dst = mount / "dst";
  fs::create_directories(src);
  const char* names[] = {"\x87\x54.TXT", "\xfa\x40.TXT", "À.txt", "à.txt",
                         "É.txt",        "é.txt",        "A.TXT", "a.txt"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    write_file(src / names[i], numbered("text ", i, "\r\n"));
  }
  Options one;
  one.threads = 1;
  EXPECT_EQ(rescue_quietly(src, dst, one), veldo::status_ok) << disk.err;
  const auto rows = manifest_by_path(dst);
  std::set<std::string> texts;
  for (const auto& [path, row] : rows) {
    if (row[2] != "converted") continue;
    texts.insert(read_file(dst / path));
  }
  EXPECT_EQ(texts.size(), std::size(names)) << disk.err;
  const auto once = snapshot(dst);
  EXPECT_EQ(rescue_quietly(src, dst, one), veldo::status_ok) << disk.err;
  EXPECT_EQ(snapshot(dst), once);
  std::system(("umount '" + mount.string() + "' && losetup -d '" + device + "'")
                  .c_str());
}

TEST(Rescue, ThreadsMakeTheSameTree) {
  Scratch s;
  const fs::path src = s.dir / "src";
  make_tree(src);
  for (int i = 0; i < 200; ++i) {
    write_file(
        src / "nested" / numbered("f", static_cast<std::uint64_t>(i), ".txt"),
        std::string(static_cast<std::size_t>(i) * 97, 'a') + sjis_text);
  }
  // A big one, through the block path and its writer thread.
  std::string big;
  while (big.size() < (3u << 20)) big += "\x93\xfa\x96\x7b\x8c\xea\x84\xa5\n";
  write_file(src / "big.txt", big);
  // And a big copy, its source hashed by a stage of its own too.
  std::string picture("\x89PNG\r\n\x1a\n", 8);
  for (std::uint32_t x = 1; picture.size() < (3u << 20);) {
    x = x * 1103515245 + 12345;
    picture += static_cast<char>(x >> 24);
  }
  write_file(src / "big.png", picture);
  Options one, many;
  one.threads = 1;
  many.threads = 8;
  ASSERT_EQ(rescue_quietly(src, s.dir / "one", one), status_marked);
  ASSERT_EQ(rescue_quietly(src, s.dir / "many", many), status_marked);
  EXPECT_EQ(snapshot(s.dir / "one"), snapshot(s.dir / "many"));
  EXPECT_EQ(read_file(s.dir / "many" / "big.txt"), utf8_of(src / "big.txt"));
  EXPECT_EQ(read_file(s.dir / "many" / "big.png"), picture);
  for (const char* name : {"big.txt", "big.png"}) {
    const auto row = manifest_by_path(s.dir / "many").at(name);
    EXPECT_EQ(row[5], sha256_of(read_file(src / name))) << name;
    EXPECT_EQ(row[10], sha256_of(read_file(s.dir / "many" / name))) << name;
  }
}

// The paths of a tree in the walk's order: each folder's names in byte
// order, a folder's own entries right after it.
void walk_order(const fs::path& root, const std::string& prefix,
                std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    paths.push_back(prefix + name);
    if (fs::is_directory(fs::symlink_status(root / name))) {
      walk_order(root / name, prefix + name + "/", paths);
    }
  }
}

// More entries than the walk holds at once, in folders within folders:
// the manifest still lists every one in walk order, and each folder gets
// its time once all it holds is written.
TEST(Rescue, ManifestInWalkOrderPastTheWindow) {
  Scratch s;
  const fs::path src = s.dir / "src";
  fs::create_directories(src / "a" / "b");
  fs::create_directories(src / "c");
  const std::uint64_t files = window_entries + 1500;
  for (std::uint64_t i = 0; i < files; ++i) {
    const char* folder = i % 3 == 0 ? "a" : i % 3 == 1 ? "a/b" : "c";
    write_file(src / folder / numbered("f", i, ".txt"),
               i % 97 == 0 ? marked_text : sjis_text);
  }
  write_file(src / "a.txt", sjis_text);
  write_file(src / "z.txt", sjis_text);
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const char* p : {"a", "a/b", "c"}) {
    ::utimensat(AT_FDCWD, (src / p).c_str(), old, 0);
  }
  std::vector<std::string> expected;
  walk_order(src, "", expected);
  Options one, many;
  one.threads = 1;
  many.threads = 8;
  ASSERT_EQ(rescue_quietly(src, s.dir / "one", one), status_marked);
  ASSERT_EQ(rescue_quietly(src, s.dir / "many", many), status_marked);
  EXPECT_EQ(snapshot(s.dir / "one"), snapshot(s.dir / "many"));
  for (const char* run : {"one", "many"}) {
    const auto rows = csv_rows(read_file(s.dir / run / manifest_name));
    std::vector<std::string> paths;
    std::uint64_t kept = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (rows[i][2] == "after end mark") {  // right after its file
        EXPECT_EQ(rows[i][3], rows[i - 1][0]);
        ++kept;
      } else {
        paths.push_back(rows[i][0]);
      }
    }
    EXPECT_EQ(paths, expected) << run;
    EXPECT_EQ(kept, (files + 96) / 97) << run;
    struct stat st {};
    ::stat((s.dir / run / "a" / "b").c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << run;
    const auto codes = csv_rows(read_file(s.dir / run / codes_name));
    EXPECT_EQ(codes.size(), 1 + 2 * ((files + 96) / 97)) << run;
  }
}

TEST(RescueCommand, HelpVersionAndWrongCommandLines) {
  Ran help = run_program({VELDO_RESCUE_BINARY, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("veldo-rescue 元フォルダー 出力フォルダー"),
            std::string::npos);
  Ran version = run_program({VELDO_RESCUE_BINARY, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("veldo-rescue ", 0), 0u);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{VELDO_RESCUE_BINARY},
        {VELDO_RESCUE_BINARY, "a"},
        {VELDO_RESCUE_BINARY, "a", "b", "c"},
        {VELDO_RESCUE_BINARY, "--frobnicate", "a", "b"},
        {VELDO_RESCUE_BINARY, "--check"},
        {VELDO_RESCUE_BINARY, "a", "--check", "b", "c"}}) {
    Ran wrong = run_program(args);
    EXPECT_EQ(wrong.status, status_usage) << args.size();
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("--help"), std::string::npos);
    EXPECT_NE(wrong.err.find(usage_text), std::string::npos);
  }
}

// On a terminal: the progress line, redrawn over itself, then the
// summary over it.
TEST(RescueCommand, ProgressLineOnATerminal) {
  Scratch s;
  const fs::path src = s.dir / "src";
  make_tree(src);
  // Enough files that the line is drawn more than once.
  for (int i = 0; i < 3000; ++i) {
    write_file(src / numbered("f", static_cast<std::uint64_t>(i), ".txt"),
               sjis_text);
  }
  const auto start = std::chrono::steady_clock::now();
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string dst = (s.dir / "dst").string();
    ::execl(VELDO_RESCUE_BINARY, VELDO_RESCUE_BINARY, src.c_str(), dst.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string screen;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    screen.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_EQ(WEXITSTATUS(status), status_marked);
  EXPECT_NE(screen.find("\r\x1b[K"), std::string::npos) << screen;
  EXPECT_NE(screen.find("ファイル"), std::string::npos) << screen;
  EXPECT_NE(screen.find("/3010 ファイル"), std::string::npos) << screen;
  // The bytes' total: every regular file's size, counted before the run.
  std::uintmax_t bytes = 0;
  for (auto& e : fs::recursive_directory_iterator(src)) {
    if (e.is_regular_file() && !e.is_symlink()) bytes += e.file_size();
  }
  char total[32];
  std::snprintf(total, sizeof total, "/%.1f KiB ",
                static_cast<double>(bytes) / 1024);
  EXPECT_NE(screen.find(total), std::string::npos) << total << screen;
  // At most ten a second: the first at once, then one each 100 ms.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::size_t lines = 0;
  for (std::size_t at = screen.find(" ファイル "); at != std::string::npos;
       at = screen.find(" ファイル ", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(static_cast<double>(lines), 1 + seconds * 10) << seconds;
  const std::size_t summary = screen.rfind(" 件: ");
  ASSERT_NE(summary, std::string::npos) << screen;
  EXPECT_NE(screen.find("失敗 0", summary), std::string::npos) << screen;
}

// Under a small limit of memory (ulimit -v), at every size from what
// only starts the program to what is enough: never an abort, and what
// was not done is told; a run after, given the memory, finishes it.
TEST(RescueCommand, SmallMemoryFailsWhatItMustNeverAborts) {
  if (VELDO_SANITIZED)
    GTEST_SKIP() << "the sanitizers reserve more than the limit";
  Scratch s;
  const fs::path src = s.dir / "src";
  fs::create_directories(src / "a");
  for (int i = 0; i < 3000; ++i) {
    write_file(src / "a" / numbered("f", static_cast<std::uint64_t>(i), ".txt"),
               sjis_text);
  }
  write_file(src / "big.txt", std::string(3u << 20, 'a'));
  ASSERT_EQ(run_program(
                {VELDO_RESCUE_BINARY, src.string(), (s.dir / "clean").string()})
                .status,
            0);
  for (const int mib : {6, 8, 12, 16, 24, 32, 64, 128}) {
    const fs::path dst =
        s.dir / numbered("dst", static_cast<std::uint64_t>(mib));
    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit limit{static_cast<rlim_t>(mib) << 20,
                         static_cast<rlim_t>(mib) << 20};
      ::setrlimit(RLIMIT_AS, &limit);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(VELDO_RESCUE_BINARY, VELDO_RESCUE_BINARY, src.c_str(),
              dst.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Too little to load the program at all: the kernel's SIGSEGV for a
    // static one, the loader's 127 for one with shared libraries.
    if ((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
        (WIFEXITED(status) && WEXITSTATUS(status) == 127)) {
      EXPECT_LE(mib, 16) << "the program did not start";
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status))
        << mib << " MiB: signal " << WTERMSIG(status);
    EXPECT_TRUE(WEXITSTATUS(status) == 0 ||
                WEXITSTATUS(status) == status_failed ||
                WEXITSTATUS(status) == status_refused)
        << mib << " MiB: status " << WEXITSTATUS(status);
    EXPECT_EQ(
        run_program({VELDO_RESCUE_BINARY, src.string(), dst.string()}).status,
        0)
        << mib << " MiB";
    EXPECT_EQ(snapshot(dst), snapshot(s.dir / "clean")) << mib << " MiB";
  }
}

// On a narrow terminal the progress line keeps to its width, less the
// last column, where a terminal would wrap it: the fields that do not
// fit are left out.
TEST(RescueCommand, ProgressLineFitsANarrowTerminal) {
  Scratch s;
  const fs::path src = s.dir / "src";
  fs::create_directories(src);
  for (int i = 0; i < 3000; ++i) {
    write_file(src / numbered("f", static_cast<std::uint64_t>(i), ".txt"),
               sjis_text);
  }
  for (const unsigned short width : {24, 30, 45}) {
    winsize size{};
    size.ws_col = width;
    size.ws_row = 24;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string dst = (s.dir / numbered("dst", width)).string();
      ::execl(VELDO_RESCUE_BINARY, VELDO_RESCUE_BINARY, src.c_str(),
              dst.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::string screen;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      screen.append(buf, static_cast<std::size_t>(n));
    }
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    // Each line drawn: from its erase to the next one, or to a message.
    std::size_t drawn = 0;
    for (std::size_t at = screen.find("\r\x1b[K"); at != std::string::npos;) {
      const std::size_t start = at + 4;
      at = screen.find("\r\x1b[K", start);
      std::string line = screen.substr(
          start, at == std::string::npos ? std::string::npos : at - start);
      line = line.substr(0, line.find("veldo-rescue: "));
      if (line.empty()) continue;
      std::size_t columns = 0;
      for (const char c : line) {
        const auto b = static_cast<unsigned char>(c);
        columns += b < 0x80 ? 1 : b >= 0xE0 ? 2 : 0;
      }
      EXPECT_LT(columns, width) << line;
      EXPECT_NE(line.find("ファイル"), std::string::npos) << line;
      ++drawn;
    }
    EXPECT_GE(drawn, 1u) << screen;
  }
}

// A real kill in the middle of a run, then a run again, is one clean
// run; Ctrl-C (SIGINT) or SIGTERM ends it as a kill does, after one line
// that says how to finish.
TEST(RescueCommand, KilledOrInterruptedThenRunAgainIsOneCleanRun) {
  Scratch s;
  const fs::path src = s.dir / "src";
  fs::create_directories(src);
  std::string text;
  while (text.size() < (1u << 20)) text += "\x93\xfa\x96\x7b\x8c\xea\r\n";
  for (int i = 0; i < 40; ++i) {
    write_file(src / numbered("f", static_cast<std::uint64_t>(i), ".txt"),
               text);
  }
  ASSERT_EQ(run_program(
                {VELDO_RESCUE_BINARY, src.string(), (s.dir / "clean").string()})
                .status,
            0);
  for (const int signal : {SIGKILL, SIGINT, SIGTERM}) {
    const fs::path dst =
        s.dir / numbered("dst", static_cast<std::uint64_t>(signal));
    const fs::path err =
        s.dir / numbered("err", static_cast<std::uint64_t>(signal));
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT, 0644);
      ::dup2(fd, 2);
      ::execl(VELDO_RESCUE_BINARY, VELDO_RESCUE_BINARY, src.c_str(),
              dst.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 10000 && !fs::exists(dst / "f0.txt"); ++i)
      ::usleep(100);
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status)) {
      std::printf("[  NOTE    ] the run ended before the signal\n");
      continue;
    }
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(read_file(err), signal == SIGKILL ? "" : interrupted_text);
    EXPECT_EQ(
        run_program({VELDO_RESCUE_BINARY, src.string(), dst.string()}).status,
        0);
    EXPECT_EQ(snapshot(dst), snapshot(s.dir / "clean"));
  }
}
