// End-to-end: runs the program as a user does and checks the bytes on
// standard output and standard error and the exit status.
//
// VELDO_COMMAND and VELDO_UTF8_COMMAND, when set, name the programs to
// test instead of the ones just built (installed copies, or "wine
// path/veldo.exe").
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/texts.h"
#include "tests/support/messages.h"
#include "utf8/texts.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> command_of(const char* variable, const char* built) {
  std::vector<std::string> words;
  const char* command = std::getenv(variable);
  std::istringstream in(command != nullptr && *command != '\0' ? command
                                                               : built);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::vector<std::string> program() {
  return command_of("VELDO_COMMAND", VELDO_BINARY);
}

std::vector<std::string> utf8_program() {
  return command_of("VELDO_UTF8_COMMAND", VELDO_UTF8_BINARY);
}

// A Windows build run under wine: it has no /dev/stdin to name.
bool windows_build() {
  const std::vector<std::string> words = program();
  return !words.empty() && words[0].find("wine") != std::string::npos;
}

struct Result {
  std::string out;
  std::string err;
  int status = -1;
};

// How the program is started: standard input from in_fd (or /dev/null;
// none with close_in), standard output to out_path opened with out_flags
// ("closed": none) or to out_fd (or a file of the test's), standard error
// to err_path (as out_path) or a file of the test's; by command, when
// given, in place of program().
struct Child {
  std::vector<std::string> command;
  int in_fd = -1;
  bool close_in = false;
  std::string out_path;
  int out_fd = -1;
  int out_flags = O_WRONLY | O_CREAT | O_TRUNC;
  std::string err_path;
  bool ignore_sigpipe = false;
  bool ignore_sigxfsz = false;
  uid_t user = static_cast<uid_t>(-1);  // run as this user (root only)
  std::vector<std::pair<__rlimit_resource_t, rlim_t>> limits;
};

// The child's status when the program cannot be run as Child::user.
constexpr int not_runnable = 125;

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/veldo-cli-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string write_file(const std::string& name, const std::string& data) {
    std::ofstream(path(name), std::ios::binary) << data;
    return path(name);
  }

  // Starts the program with args, set up as child says.
  pid_t start(const std::vector<std::string>& args, const Child& child = {}) {
    std::vector<std::string> words =
        child.command.empty() ? program() : child.command;
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    out_ = child.out_path.empty() && child.out_fd < 0 ? path("stdout")
                                                      : child.out_path;
    const std::string err =
        child.err_path.empty() ? path("stderr") : child.err_path;
    const char* out = out_.c_str();
    const bool close_out = child.out_path == "closed";
    const bool close_err = child.err_path == "closed";
    const pid_t pid = fork();
    if (pid != 0) {
      EXPECT_GT(pid, 0);
      return pid;
    }
    // The child: only calls that are safe after fork, up to the exec.
    const int in = child.in_fd >= 0 ? child.in_fd : open("/dev/null", O_RDONLY);
    const int o = close_out           ? -1
                  : child.out_fd >= 0 ? child.out_fd
                                      : open(out, child.out_flags, 0644);
    const int e =
        close_err ? -1 : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || (!close_err && e < 0) || (!close_out && o < 0)) _exit(126);
    if (child.close_in) {
      close(0);
    } else {
      dup2(in, 0);
    }
    if (close_out) {
      close(1);
    } else {
      dup2(o, 1);
    }
    if (close_err) {
      close(2);
    } else {
      dup2(e, 2);
    }
    // Signals as a shell leaves them, whatever this process does.
    signal(SIGPIPE, child.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    signal(SIGXFSZ, child.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
    if (child.user != static_cast<uid_t>(-1)) {
      if (setgid(child.user) != 0 || setuid(child.user) != 0) _exit(126);
      if (access(argv[0], X_OK) != 0) _exit(not_runnable);
    }
    for (const auto& [resource, value] : child.limits) {
      const rlimit limit{value, value};
      if (setrlimit(resource, &limit) != 0) _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }

  // Waits for the program; one that has not ended after a minute has hung.
  Result finish(pid_t pid) {
    Result r;
    int wstatus = 0;
    for (int i = 0; i < 6000; ++i) {
      if (waitpid(pid, &wstatus, WNOHANG) == pid) {
        r.status =
            WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        if (out_.front() == '/' && out_ != "/dev/full") r.out = slurp(out_);
        r.err = slurp(path("stderr"));
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    ADD_FAILURE() << "the program did not end";
    return r;
  }

  Result run(const std::vector<std::string>& args,
             const std::string& out_path = "") {
    Child child;
    child.out_path = out_path;
    return finish(start(args, child));
  }

  std::string dir_;
  std::string out_;
};

const std::string fixtures = VELDO_FIXTURES;
const std::string examples = VELDO_EXAMPLES;

std::string dos_message(const char* format, const std::string& name) {
  return veldo::testing::written_message(format, name);
}

std::string utf8_message(const char* format, const std::string& name) {
  return veldo::testing::written_message(format, name, false);
}

std::string open_error_for(const std::string& name) {
  return dos_message(veldo::open_error, name) + "\t";
}

TEST_F(Cli, ConvertsTheSample) {
  const Result r = run({examples + "/sample.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, slurp(fixtures + "/sample.expected"));
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, AWrongCommandLineShowsTheUsageScreen) {
  const std::string usage = slurp(fixtures + "/usage.expected");
  for (const auto& args :
       {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
  }
}

// veldo has no options: what veldo-utf8 takes for one is a file's name
// to it, here a missing one.
TEST_F(Cli, TakesEveryArgumentForAFileName) {
  char* const here = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(path("").c_str()), 0);
  for (const char* name : {"--help", "--version", "-", "-x", "--"}) {
    const Result r = run({name});
    EXPECT_EQ(r.status, 9) << name;
    EXPECT_EQ(r.out, open_error_for(name)) << name;
    EXPECT_EQ(r.err, "") << name;
  }
  ASSERT_EQ(chdir(here), 0);
  std::free(here);
}

TEST_F(Cli, AnInputThatCannotBeOpenedIsReportedWithStatusNine) {
  const std::string long_name =
      path(std::string(300, 'x') + "/" + std::string(4000, 'y'));
  for (const std::string& name :
       {path("missing.txt"), dir_, std::string(""), long_name}) {
    const Result r = run({name});
    EXPECT_EQ(r.status, 9) << name;
    EXPECT_EQ(r.out, open_error_for(name));
    EXPECT_EQ(r.err, "");
  }
}

// A name for standard input names nothing when it is closed: it is as
// missing as any file, not an empty text.
TEST_F(Cli, AClosedStandardInputIsAnInputThatCannotBeOpened) {
  if (windows_build()) GTEST_SKIP() << "Windows has no /dev/stdin";
  for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
    Child child;
    child.close_in = true;
    const Result r = finish(start({name}, child));
    EXPECT_EQ(r.status, 9) << name;
    EXPECT_EQ(r.out, open_error_for(name));
    EXPECT_EQ(r.err, "") << name;
  }
}

TEST_F(Cli, AReadErrorFinishesTheTextAndEndsWithStatusOne) {
  const Result r = run({"/proc/self/mem"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\x1A");
  EXPECT_NE(r.err.find("/proc/self/mem"), std::string::npos);
}

TEST_F(Cli, AFullDiskEndsWithStatusTwo) {
  const std::string input = write_file("in.txt", std::string(1 << 20, 'A'));
  const Result r = run({input}, "/dev/full");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos);
}

TEST_F(Cli, ReadsAPipeWholeOrOneByteAtATime) {
  if (windows_build()) GTEST_SKIP() << "Windows has no /dev/stdin";
  const std::string text = "\x86\xAE\r\n\x86\xA2\x87\x90\n\x86";
  for (std::size_t piece : {text.size(), std::size_t{1}}) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    Child child;
    child.in_fd = fds[0];
    const pid_t pid = start({"/dev/stdin"}, child);
    close(fds[0]);
    for (std::size_t at = 0; at < text.size(); at += piece) {
      ASSERT_EQ(write(fds[1], text.data() + at, piece),
                static_cast<ssize_t>(piece));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fds[1]);
    const Result r = finish(pid);
    EXPECT_EQ(r.status, 0) << "pieces of " << piece;
    EXPECT_EQ(r.out, "\x84\xA1\r\n\x84\x9F\x81\xE0\r\n\x86\x1A\x1A")
        << "pieces of " << piece;
  }
}

TEST_F(Cli, EndsAtThe1AOfAFifoWhoseWriterStaysOpen) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = start({fifo});
  const int w = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  ASSERT_EQ(write(w,
                  "AB\x1A"
                  "CD",
                  5),
            5);
  const Result r = finish(pid);  // the writer is still open
  close(w);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "AB\x1A");
}

// A pipe is read a block at a time: what follows the Ctrl-Z in the same
// read is taken from the pipe too, though never written.
TEST_F(Cli, FromAPipeWhatFollowsTheCtrlZInTheSameReadIsConsumed) {
  if (windows_build()) GTEST_SKIP() << "Windows has no /dev/stdin";
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(write(fds[1],
                  "AB\x1A"
                  "CD",
                  5),
            5);
  Child child;
  child.in_fd = fds[0];
  const Result r = finish(start({"/dev/stdin"}, child));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "AB\x1A");
  pollfd left{fds[0], POLLIN, 0};
  EXPECT_EQ(poll(&left, 1, 0), 0) << "bytes left for the next reader";
  close(fds[0]);
  close(fds[1]);
}

TEST_F(Cli, AClosedStandardOutputEndsWithStatusTwo) {
  const std::string input = write_file("in.txt", "text\r\n");
  Child child;
  child.out_path = "closed";
  const Result r = finish(start({input}, child));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Bad file descriptor"), std::string::npos);
}

TEST_F(Cli, ReadsPast4GiB) {
  // A sparse file: 4 GiB of zero bytes, then text that must convert.
  const std::string input = path("big");
  const int fd = open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const off_t hole = off_t{4} << 30;
  const std::string tail = "\x86\xA2\n";
  const bool made = pwrite(fd, tail.data(), tail.size(), hole) ==
                    static_cast<ssize_t>(tail.size());
  close(fd);
  if (!made) GTEST_SKIP() << "no room for a 4 GiB sparse file";
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Child child;
  child.out_fd = fds[1];
  const pid_t pid = start({input}, child);
  close(fds[1]);
  std::uint64_t total = 0;
  std::uint64_t nonzero_at = 0;
  std::string last;
  std::vector<char> buf(1 << 20);
  for (ssize_t n; (n = read(fds[0], buf.data(), buf.size())) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != 0 && nonzero_at == 0) nonzero_at = total + i;
    }
    last.assign(buf.data() + std::max<ssize_t>(0, n - 16), buf.data() + n);
    total += static_cast<std::uint64_t>(n);
  }
  close(fds[0]);
  const Result r = finish(pid);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(total, static_cast<std::uint64_t>(hole) + 5);
  EXPECT_EQ(nonzero_at, static_cast<std::uint64_t>(hole));
  EXPECT_EQ(last.substr(last.size() - 5), "\x84\x9F\r\n\x1A");
}

// Pipes in and out are asked to hold 1 MiB, where the system lets a
// process have that much.
TEST_F(Cli, AsksThePipesToHoldOneMebibyte) {
  if (windows_build()) GTEST_SKIP() << "pipe sizes of Linux";
  constexpr long mib = 1 << 20;
  std::ifstream max_size("/proc/sys/fs/pipe-max-size");
  long most = 0;
  if (!(max_size >> most) || (most < mib && geteuid() != 0)) {
    GTEST_SKIP() << "pipes may not hold 1 MiB here";
  }
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_LT(fcntl(in[0], F_GETPIPE_SZ), mib);
  ASSERT_LT(fcntl(out[0], F_GETPIPE_SZ), mib);
  Child child;
  child.in_fd = in[0];
  child.out_fd = out[1];
  const pid_t pid = start({"/dev/stdin"}, child);
  ASSERT_EQ(write(in[1], "A\n", 2), 2);
  close(in[1]);
  char got[4] = {};
  ASSERT_EQ(read(out[0], got, sizeof got), 4);  // the text is out: both asked
  EXPECT_EQ(fcntl(in[0], F_GETPIPE_SZ), mib);
  EXPECT_EQ(fcntl(out[0], F_GETPIPE_SZ), mib);
  EXPECT_EQ(std::string(got, 4), "A\r\n\x1A");
  close(in[0]);
  close(out[1]);
  close(out[0]);
  EXPECT_EQ(finish(pid).status, 0);
}

TEST_F(Cli, ReadsACharacterDevice) {
  const Result r = run({"/dev/null"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\x1A");
}

// Each case under a file size limit: an output that grows without end
// fails in a moment, and fills no disk.
TEST_F(Cli, RefusesToWriteOntoItsOwnInput) {
  const rlim_t size_limit = 16 << 20;
  const std::string text = "\x86\xAE\r\nkept as it was\n";
  const std::string f = write_file("f.txt", text);
  const std::string link = path("link.txt");
  ASSERT_EQ(::link(f.c_str(), link.c_str()), 0);
  const struct Case {
    const char* what;
    std::string input;
    int flags;
  } cases[] = {
      {"veldo f >> f", f, O_WRONLY | O_APPEND},
      {"veldo f 1<> f", f, O_RDWR},
      {"veldo link >> f", link, O_WRONLY | O_APPEND},
  };
  for (const Case& c : cases) {
    Child child;
    child.out_path = f;
    child.out_flags = c.flags;
    child.limits.push_back({RLIMIT_FSIZE, size_limit});
    const Result r = finish(start({c.input}, child));
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(slurp(f), text) << c.what;
    EXPECT_EQ(r.err, dos_message(veldo::same_file_error, c.input)) << c.what;
  }
  if (windows_build()) {
    // Redirected by cmd, standard output is a handle of Windows' own, not
    // one wine made of an inherited descriptor.
    const std::vector<std::string> words = program();
    Child child;
    child.command = {words[0], "cmd", "/c"};
    child.command.insert(child.command.end(), words.begin() + 1, words.end());
    child.limits.push_back({RLIMIT_FSIZE, size_limit});
    const std::string h = write_file("h.txt", text);
    const Result r = finish(start({h, ">>", h}, child));
    EXPECT_EQ(r.status, 2) << "cmd /c veldo h >> h";
    EXPECT_EQ(slurp(h), text) << "cmd /c veldo h >> h";
  }
  // Emptied by the shell first, the file becomes the text of an empty
  // input; another file and the null device are written as ever.
  const Result truncated = run({f}, f);
  EXPECT_EQ(truncated.status, 0);
  EXPECT_EQ(slurp(f), "\x1A");
  const std::string g = write_file("g.txt", text);
  EXPECT_EQ(run({g}, path("other.txt")).status, 0);
  EXPECT_EQ(slurp(path("other.txt")), "\x84\xA1\r\nkept as it was\r\n\x1A");
  EXPECT_EQ(run({g}, "/dev/null").status, 0);
}

// A loop device over an image file in dir, detached at the end; path()
// empty, with why() saying why, when there is none to be had.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    if (geteuid() != 0) {
      why_ = "loop devices need root";
      return;
    }
    const std::string cmd = "losetup -f --show '" + image + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string said;
    char buf[256];
    while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
      said += buf;
    }
    const int status = p == nullptr ? -1 : pclose(p);
    while (!said.empty() && said.back() == '\n') said.pop_back();
    if (status != 0 || said.rfind("/dev/", 0) != 0) {
      why_ = "no loop device here (losetup: " + said + ")";
      return;
    }
    path_ = said;
  }
  ~LoopDevice() {
    if (path_.empty()) return;
    const std::string cmd = "losetup -d '" + path_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
};

// A disk is read through a loop device or its node, and `> disk` empties
// nothing: the same disk as output, through any node, is refused before a
// byte is written, and the disk stays as it was. It is read as ever into
// another file.
TEST_F(Cli, RefusesToWriteOntoItsOwnInputDisk) {
  if (windows_build()) GTEST_SKIP() << "block devices of Linux";
  std::string text;
  while (text.size() < (1u << 20)) text += "abc\n";
  const std::string image = write_file("disk.img", text);
  const LoopDevice loop(image);
  if (loop.path().empty()) GTEST_SKIP() << loop.why();
  const std::string& disk = loop.path();
  struct stat st {};
  ASSERT_EQ(stat(disk.c_str(), &st), 0);
  ASSERT_TRUE(S_ISBLK(st.st_mode));
  std::string converted;
  for (std::size_t at = 0; at < text.size(); at += 4) converted += "abc\r\n";
  converted += '\x1A';
  struct Case {
    const char* what;
    std::string input;
    int flags;
  };
  std::vector<Case> cases = {
      {"> disk", disk, O_WRONLY | O_CREAT | O_TRUNC},
      {"1<> disk", disk, O_RDWR},
  };
  // A node of our own, where the file system lets one open (not nodev).
  const std::string node = path("node");
  ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, st.st_rdev), 0);
  const int opened = open(node.c_str(), O_RDONLY);
  if (opened >= 0) {
    close(opened);
    cases.push_back({"another node of the disk > disk", node, O_WRONLY});
  } else {
    std::cout << "no second node: " << std::strerror(errno) << "\n";
  }
  for (const bool utf8 : {false, true}) {
    const std::vector<std::string> command = utf8 ? utf8_program() : program();
    for (const Case& c : cases) {
      Child child;
      child.command = command;
      child.out_path = disk;
      child.out_flags = c.flags;
      const Result r = finish(start({c.input}, child));
      EXPECT_EQ(r.status, 2) << command[0] << ' ' << c.what;
      EXPECT_EQ(r.err, utf8 ? utf8_message(veldo::utf8::same_file_error.c_str(),
                                           c.input)
                            : dos_message(veldo::same_file_error, c.input))
          << command[0] << ' ' << c.what;
      EXPECT_TRUE(slurp(disk) == text) << command[0] << ' ' << c.what;
    }
    Child child;
    child.command = command;
    const Result r = finish(start({disk}, child));
    EXPECT_EQ(r.status, 0) << command[0] << ": " << r.err;
    EXPECT_TRUE(r.out == (utf8 ? text : converted)) << command[0];
  }
}

// A tmpfs mounted on a new directory, detached at the end; mounted()
// false, with why() saying why, when none can be had.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& dir) : dir_(dir) {
    if (geteuid() != 0) {
      why_ = "mounts need root";
    } else if (mkdir(dir.c_str(), 0755) != 0 ||
               mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
      why_ = "no tmpfs mount here: " + std::string(std::strerror(errno));
    } else {
      mounted_ = true;
    }
  }
  // Lazily: wine's server may still hold a file of it for a moment.
  ~TmpfsMount() {
    if (mounted_) {
      EXPECT_EQ(umount2(dir_.c_str(), MNT_DETACH), 0) << dir_;
    }
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string dir_;
  std::string why_;
  bool mounted_ = false;
};

// Files on two file systems may have the same inode number: they are two
// files, and the one is converted into the other. On Windows under wine,
// whose handles of inherited descriptors have no volume serial number,
// their lengths and times tell them apart; the input onto itself is
// refused there as ever.
TEST_F(Cli, ConvertsIntoAFileOfTheSameInodeOnAnotherFileSystem) {
  const TmpfsMount a(path("a"));
  const TmpfsMount b(path("b"));
  if (!a.mounted()) GTEST_SKIP() << a.why();
  if (!b.mounted()) GTEST_SKIP() << b.why();
  const std::string text = "\x86\xAE\r\nhello\n";
  const std::string in = write_file("a/in.txt", text);
  const std::string out = write_file("b/out.txt", "");
  struct stat in_st {};
  struct stat out_st {};
  ASSERT_EQ(stat(in.c_str(), &in_st), 0);
  ASSERT_EQ(stat(out.c_str(), &out_st), 0);
  if (in_st.st_ino != out_st.st_ino) {
    GTEST_SKIP() << "the two mounts gave their files different inodes";
  }
  for (const bool utf8 : {false, true}) {
    const std::vector<std::string> command = utf8 ? utf8_program() : program();
    Child child;
    child.command = command;
    child.out_path = out;
    const Result r = finish(start({in}, child));
    EXPECT_EQ(r.status, 0) << command[0] << ": " << r.err;
    EXPECT_EQ(slurp(out),
              utf8 ? "\xE2\x94\x8C\nhello\n" : "\x84\xA1\r\nhello\r\n\x1A")
        << command[0];
    Child self;
    self.command = command;
    self.out_path = in;
    self.out_flags = O_WRONLY | O_APPEND;
    self.limits.push_back({RLIMIT_FSIZE, 1 << 20});
    EXPECT_EQ(finish(start({in}, self)).status, 2) << command[0];
    EXPECT_EQ(slurp(in), text) << command[0];
  }
}

// Any name opens: on Windows too, where the program takes the wide command
// line, and names outside code page 932 show as ? in the open error. No
// wildcard is expanded.
TEST_F(Cli, OpensAnyFileNameAsItIsGiven) {
  // wine hands the program its arguments as the locale's charset reads them.
  if (windows_build()) setenv("LANG", "C.UTF-8", 1);
  const std::string sample = slurp(examples + "/sample.txt");
  const std::string expected = slurp(fixtures + "/sample.expected");
  for (const char* name :
       {"\xED\x95\x9C\xEA\xB8\x80.txt",                  // 한글
        "\xF0\xA0\xAE\xB7\xE9\x87\x8E\xE5\xAE\xB6.txt",  // 𠮷野家
        "\xE5\xA3\xB2\xE4\xB8\x8A\xE8\xA1\xA8.txt",      // 売上表
        "\xC3\xA9.txt",                                  // é
        "a b.txt"}) {
    const Result r = run({write_file(name, sample)});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, expected) << name;
  }
  write_file("x.txt", sample);
  const Result star = run({path("*.txt")});
  EXPECT_EQ(star.status, 9);
  EXPECT_EQ(star.out, open_error_for(path("*.txt")));
  // On Windows, one ? for each character, whether it takes one UTF-16
  // unit or two.
  const struct Missing {
    const char* name;
    const char* windows;
  } missing[] = {
      {"\xEC\x97\x86\xEB\x8A\x94.txt", "??.txt"},             // 없는
      {"caf\xC3\xA9.txt", "caf?.txt"},                        // é, not e
      {"\xC3\xA4 \xC3\xB6.txt", "? ?.txt"},                   // ä ö, not a o
      {"\xF0\x9F\x98\x80.txt", "?.txt"},                      // 😀
      {"\xF0\xA0\xAE\xB7\xE9\x87\x8E.txt", "?\x96\xEC.txt"},  // 𠮷野
  };
  for (const Missing& m : missing) {
    const Result r = run({path(m.name)});
    EXPECT_EQ(r.status, 9) << m.name;
    EXPECT_EQ(r.out, open_error_for(path(windows_build() ? m.windows : m.name)))
        << m.name;
  }
}

TEST_F(Cli, ReadsStandardInputThatIsASocket) {
  if (windows_build()) GTEST_SKIP() << "Windows has no /dev/stdin";
  const std::string text = "\x86\xAE\r\n\x86\xA2\x87\x90\n";
  for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Child child;
    child.in_fd = fds[1];
    const pid_t pid = start({name}, child);
    close(fds[1]);
    ASSERT_EQ(write(fds[0], text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    shutdown(fds[0], SHUT_WR);
    const Result r = finish(pid);
    close(fds[0]);
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, "\x84\xA1\r\n\x84\x9F\x81\xE0\r\n\x1A") << name;
    EXPECT_EQ(r.err, "") << name;
  }
}

// With standard output closed, nothing the program opens takes its place:
// a copy of the input socket there would send the text back into it.
TEST_F(Cli, AClosedStandardOutputSendsNothingBackIntoTheInputSocket) {
  if (windows_build()) GTEST_SKIP() << "Windows has no /dev/stdin";
  std::string text;
  while (text.size() < 800'000) text += "\x86\xAE\x86\xA2 line of text\n";
  for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Child child;
    child.in_fd = fds[1];
    child.out_path = "closed";
    const pid_t pid = start({name}, child);
    close(fds[1]);
    std::thread sender([&] {
      for (std::size_t at = 0; at < text.size();) {
        const ssize_t n =
            send(fds[0], text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;  // the program has ended
        at += static_cast<std::size_t>(n);
      }
      shutdown(fds[0], SHUT_WR);
    });
    std::size_t back = 0;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) back += n;
    sender.join();
    const Result r = finish(pid);
    close(fds[0]);
    EXPECT_EQ(back, 0u) << name;
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_NE(r.err.find("Bad file descriptor"), std::string::npos) << name;
  }
}

// Some runtimes start a program with its pipes non-blocking: it waits for
// such a descriptor as for any other, and writes the same bytes.
TEST_F(Cli, WaitsForANonBlockingOutput) {
  std::string text;
  while (text.size() < (3u << 20)) text += "\x86\xAE\x86\xA2 abc\n\x87\x90\r\n";
  const std::string input = write_file("in.txt", text);
  const Result blocking = run({input});
  ASSERT_EQ(blocking.status, 0);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  Child child;
  child.out_fd = fds[1];
  const pid_t pid = start({input}, child);
  close(fds[1]);
  // The pipe fills before its reader comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string out;
  char buf[1 << 16];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  const Result r = finish(pid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(out.size(), blocking.out.size());
  EXPECT_TRUE(out == blocking.out);
}

TEST_F(Cli, WaitsForANonBlockingInputSocket) {
  if (windows_build()) GTEST_SKIP() << "Windows has no /dev/stdin";
  const std::string text = "\x86\xAE\r\n\x86\xA2\x87\x90\n";
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  Child child;
  child.in_fd = fds[1];
  const pid_t pid = start({"/dev/stdin"}, child);
  close(fds[1]);
  // Each piece comes after the program has found nothing to read.
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t n = std::min<std::size_t>(4, text.size() - at);
    if (send(fds[0], text.data() + at, n, MSG_NOSIGNAL) != ssize_t(n)) break;
  }
  shutdown(fds[0], SHUT_WR);
  const Result r = finish(pid);
  close(fds[0]);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\x84\xA1\r\n\x84\x9F\x81\xE0\r\n\x1A");
  EXPECT_EQ(r.err, "");
}

// A closed pipe and a file past the size limit end the program by their
// signals, as they end cat; ignored, they are write errors.
TEST_F(Cli, AClosedPipeOrTheFileSizeLimitEndItAsTheyEndCat) {
  if (windows_build()) GTEST_SKIP() << "Windows has no such signals";
  const std::string input = write_file("in.txt", std::string(1 << 20, 'A'));
  const struct Case {
    const char* what;
    bool pipe;
    bool ignored;
    int status;
    const char* message;
  } cases[] = {
      {"closed pipe", true, false, 128 + SIGPIPE, ""},
      {"closed pipe, SIGPIPE ignored", true, true, 2, "Broken pipe"},
      {"past ulimit -f", false, false, 128 + SIGXFSZ, ""},
      {"past ulimit -f, SIGXFSZ ignored", false, true, 2, "File too large"},
  };
  for (const Case& c : cases) {
    Child child;
    int fds[2] = {-1, -1};
    if (c.pipe) {
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      close(fds[0]);  // nobody reads
      child.out_fd = fds[1];
      child.ignore_sigpipe = c.ignored;
    } else {
      child.limits.push_back({RLIMIT_FSIZE, 4096});
      child.ignore_sigxfsz = c.ignored;
    }
    const pid_t pid = start({input}, child);
    if (c.pipe) close(fds[1]);
    const Result r = finish(pid);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (*c.message == '\0') {
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what;
    }
  }
}

// Sanitizers reserve far more address space than any memory limit here
// allows, and their leak check needs a thread of its own at the end.
// veldo-utf8: veldo's text decoded into UTF-8 Unix text, on the same
// driver.
class Utf8Cli : public Cli {
 protected:
  Result run_utf8(const std::vector<std::string>& args,
                  const std::string& out_path = "") {
    Child child;
    child.command = utf8_program();
    child.out_path = out_path;
    return finish(start(args, child));
  }
};

TEST_F(Utf8Cli, ConvertsTheSampleToUnixText) {
  const Result r = run_utf8({examples + "/sample.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, slurp(fixtures + "/sample.utf8.expected"));
  EXPECT_EQ(r.err, "");
}

// The command line of a Unix tool: --help and --version on standard
// output with status 0; any other option, or no name or two, the usage
// screen on standard error with a status of its own (64).
TEST_F(Utf8Cli, TakesTheCommandLineOfAUnixTool) {
  const std::string usage = slurp(fixtures + "/usage.utf8.expected");
  const Result help = run_utf8({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage);
  EXPECT_EQ(help.err, "");
  const Result version = run_utf8({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("veldo-utf8 ") + VELDO_VERSION + "\n");
  EXPECT_EQ(version.err, "");
  const std::string sample = examples + "/sample.txt";
  for (const auto& args :
       {std::vector<std::string>{}, std::vector<std::string>{"a", "b"},
        std::vector<std::string>{"-x"}, std::vector<std::string>{"--helps"},
        std::vector<std::string>{"--help", sample},
        std::vector<std::string>{"--", sample, sample}}) {
    const Result r = run_utf8(args);
    EXPECT_EQ(r.status, 64) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, usage) << ::testing::PrintToString(args);
  }
}

// "-" is standard input; ./-x and -- -x name a file.
TEST_F(Utf8Cli, ReadsStandardInputForADashAndFilesThatBeginWithOne) {
  const std::string expected = slurp(fixtures + "/sample.utf8.expected");
  Child child;
  child.command = utf8_program();
  child.in_fd = open((examples + "/sample.txt").c_str(), O_RDONLY);
  ASSERT_GE(child.in_fd, 0);
  const Result r = finish(start({"-"}, child));
  close(child.in_fd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");

  write_file("-x", slurp(examples + "/sample.txt"));
  char* const here = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(path("").c_str()), 0);
  for (const auto& args : {std::vector<std::string>{"./-x"},
                           std::vector<std::string>{"--", "-x"}}) {
    const Result named = run_utf8(args);
    EXPECT_EQ(named.status, 0) << args.back();
    EXPECT_EQ(named.out, expected) << args.back();
  }
  ASSERT_EQ(chdir(here), 0);
  std::free(here);
}

// The report names the file, and tells of text after the Ctrl-Z that
// ends the text of a file, but not of a pipe.
TEST_F(Utf8Cli, MarksWhatCp932DoesNotDecodeAndReportsIt) {
  const std::string input =
      write_file("marked.txt",
                 "\x85\x40 a\r\n\x86\x9F\x86\xA2\x80\r\n\x85\x40\x1A\x1Atail");
  const Result r = run_utf8({input});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "〓 a\n〓─〓\n〓");
  EXPECT_EQ(r.err,
            utf8_message(veldo::utf8::report_heading, input) +
                "   CP932 で変換できないコード 4 個を 〓 に置き換えました。\n"
                "   80     1 個  最初は 2 行目、オフセット 10\n"
                "   85 40  2 個  最初は 1 行目、オフセット 0\n"
                "   86 9F  1 個  最初は 2 行目、オフセット 6\n"
                "   オフセット 15 の Ctrl-Z をテキストの終わりとしました。\n"
                "   その後の 5 バイトは変換していません。\n");
}

// Files that are not Shift JIS text are refused, nothing written.
TEST_F(Utf8Cli, RefusesWhatIsNotShiftJis) {
  const std::string png = write_file(
      "picture.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
  const Result r = run_utf8({png});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\n エラー ファイル［" + png +
                       "］はバイナリーデータのようです。\n"
                       " Shift JIS のテキストではないため、変換しません。\n");
  const std::string utf8 = write_file("utf8.txt", "日本語のテキストです。\n");
  const Result u = run_utf8({utf8});
  EXPECT_EQ(u.status, 4);
  EXPECT_EQ(u.out, "");
  EXPECT_NE(u.err.find("UTF-8 のテキストのようです。"), std::string::npos);
}

TEST_F(Utf8Cli, TellsItsErrorsOnStandardErrorInUtf8) {
  const std::string missing = path("missing.txt");
  const Result r = run_utf8({missing});
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, utf8_message(veldo::utf8::open_error.c_str(), missing));
  const Result folder = run_utf8({path("")});
  EXPECT_EQ(folder.status, 9);
  EXPECT_EQ(folder.err, utf8_message(veldo::utf8::directory_error, path("")));
  if (!windows_build()) {
    const std::string secret = write_file("secret.txt", "text\n");
    ASSERT_EQ(chmod(secret.c_str(), 0), 0);
    if (geteuid() == 0) {
      ASSERT_EQ(chmod(path("").c_str(), 0711), 0);
    }
    Child nobody;
    nobody.command = utf8_program();
    if (geteuid() == 0) nobody.user = 65534;  // root reads any file
    const Result denied = finish(start({secret}, nobody));
    if (denied.status != not_runnable) {
      EXPECT_EQ(denied.status, 9);
      EXPECT_EQ(denied.err,
                utf8_message(veldo::utf8::permission_error, secret));
    }
  }
  if (!windows_build()) {  // a name for a closed standard input
    Child closed;
    closed.command = utf8_program();
    closed.close_in = true;
    const Result none = finish(start({"/dev/stdin"}, closed));
    EXPECT_EQ(none.status, 9);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "\n エラー ファイル［/dev/stdin］を開けません（" +
                            std::string(std::strerror(EBADF)) + "）。\n");
  }
  const std::string text = "\x86\xAE\r\nkept as it was\n";
  const std::string f = write_file("f.txt", text);
  Child child;
  child.command = utf8_program();
  child.out_path = f;
  child.out_flags = O_WRONLY | O_APPEND;
  child.limits.push_back({RLIMIT_FSIZE, 16 << 20});
  const Result same = finish(start({f}, child));
  EXPECT_EQ(same.status, 2);
  EXPECT_EQ(slurp(f), text);
  EXPECT_EQ(same.err, utf8_message(veldo::utf8::same_file_error.c_str(), f));
}

// Once standard output has failed, what the reader has is not the text
// the marks were made in: there is no report, only the write error, and
// the status is 2. Both on a short text and on one long enough for the
// writer thread.
TEST_F(Utf8Cli, WritesNoReportOnceStandardOutputHasFailed) {
  std::string long_text;
  while (long_text.size() < (3u << 20)) long_text += "a\x80\x85\x40 text\r\n";
  const std::string inputs[] = {write_file("short.txt", "a\x80\x62\n"),
                                write_file("long.txt", long_text)};
  const struct Case {
    const char* what;
    const char* out_path;  // else a pipe nobody reads
    const char* reason;
  } cases[] = {
      {"> /dev/full", "/dev/full", "No space left on device"},
      {"closed", "closed", "Bad file descriptor"},
      {"a closed pipe, SIGPIPE ignored", nullptr, "Broken pipe"},
  };
  for (const Case& c : cases) {
    if (c.out_path == nullptr && windows_build()) continue;  // no SIGPIPE
    for (const std::string& input : inputs) {
      Child child;
      child.command = utf8_program();
      int fds[2] = {-1, -1};
      if (c.out_path != nullptr) {
        child.out_path = c.out_path;
      } else {
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        close(fds[0]);
        child.out_fd = fds[1];
        child.ignore_sigpipe = true;
      }
      const pid_t pid = start({input}, child);
      if (fds[1] >= 0) close(fds[1]);
      const Result r = finish(pid);
      EXPECT_EQ(r.status, 2) << c.what << ", " << input;
      EXPECT_EQ(r.err, utf8_message(veldo::utf8::write_error.c_str(), c.reason))
          << c.what << ", " << input;
    }
  }
}

// The report has nowhere else to go: with standard error closed or full it
// is lost, the text is written whole, and the status still tells of the
// marks.
TEST_F(Utf8Cli, AReportThatCannotBeWrittenIsLostAndTheStatusIsStillThree) {
  const std::string input = write_file("marked.txt", "a\x80\x62\n");
  for (const char* err : {"/dev/full", "closed"}) {
    Child child;
    child.command = utf8_program();
    child.err_path = err;
    const Result r = finish(start({input}, child));
    EXPECT_EQ(r.status, 3) << err;
    EXPECT_EQ(r.out, "a〓b\n") << err;
  }
}

TEST_F(Utf8Cli, ReadsAPipe) {
  if (windows_build()) GTEST_SKIP() << "no /dev/stdin on Windows";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Child child;
  child.command = utf8_program();
  child.in_fd = fds[0];
  const pid_t pid = start({"/dev/stdin"}, child);
  close(fds[0]);
  const std::string sample = slurp(examples + "/sample.txt");
  ASSERT_EQ(write(fds[1], sample.data(), sample.size()),
            static_cast<ssize_t>(sample.size()));
  close(fds[1]);
  const Result r = finish(pid);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, slurp(fixtures + "/sample.utf8.expected"));
}

#if !VELDO_SANITIZED
// A few MiB of tables and text with both kinds of line end: past the
// point where a second thread takes over the writing.
std::string several_mib() {
  const std::string line =
      "\x86\xAE\x86\xA2\x86\xB2 \x82\xA0\x88\x9F abc\n\x86\xA4\x87\x90\r\n";
  std::string text;
  while (text.size() < (6u << 20)) text += line;
  return text;
}

// Under a low memory limit the program goes on with less and writes the
// same bytes.
TEST_F(Cli, WritesTheSameTextWithLittleMemory) {
  if (windows_build()) GTEST_SKIP() << "limits of Linux processes";
  const std::string input = write_file("in.txt", several_mib());
  for (const auto& command : {program(), utf8_program()}) {
    Child plain;
    plain.command = command;
    const Result full = finish(start({input}, plain));
    ASSERT_EQ(full.status, 0) << command[0];
    int ran = 0;
    for (rlim_t kib : {3000, 4000, 6000, 8000, 12000, 16000}) {
      Child child;
      child.command = command;
      child.limits.push_back({RLIMIT_AS, kib << 10});
      const Result r = finish(start({input}, child));
      // Below some size the C library itself cannot be loaded.
      if (r.status == 127 &&
          r.err.find("error while loading shared libraries") !=
              std::string::npos) {
        continue;
      }
      ++ran;
      EXPECT_EQ(r.status, 0) << command[0] << ", " << kib << " KiB: " << r.err;
      EXPECT_TRUE(r.out == full.out) << command[0] << ", " << kib << " KiB";
      EXPECT_EQ(r.err, "") << command[0] << ", " << kib << " KiB";
    }
    EXPECT_GT(ran, 0) << command[0];
  }
}

// Whether the program at path is linked statically: an ELF file with no
// program interpreter to load it.
bool static_program(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    return false;
  }
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    file.seekg(
        static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) {
      return false;
    }
    if (segment.p_type == PT_INTERP) return false;
  }
  return true;
}

// Under any memory limit each program either writes the same bytes, or,
// below the least it can start with, never starts: the C library's
// start-up ends a static build by SIGSEGV or, when it cannot place its
// thread data, with its own message and status 127; a dynamic one cannot
// be loaded (127). Either way, nothing is written to standard output.
// Never an abort on the way. A static build starts from about 1200 KiB,
// veldo-utf8, with its table, from about 1400 KiB.
TEST_F(Cli, UnderAnyMemoryLimitItWritesTheSameTextOrNothing) {
  if (windows_build()) GTEST_SKIP() << "limits of Linux processes";
  const std::string input = examples + "/sample.txt";
  const struct Program {
    std::vector<std::string> command;
    std::string expected;
    rlim_t starts_from;  // KiB, when linked statically
  } programs[] = {
      {program(), slurp(fixtures + "/sample.expected"), 1500},
      {utf8_program(), slurp(fixtures + "/sample.utf8.expected"), 1700},
  };
  for (const Program& p : programs) {
    const bool linked_statically = static_program(p.command[0]);
    for (rlim_t kib = 800; kib <= 8000; kib += 25) {
      Child child;
      child.command = p.command;
      child.limits.push_back({RLIMIT_AS, kib << 10});
      const Result r = finish(start({input}, child));
      const bool started = r.status != 128 + SIGSEGV && r.status != 127;
      if (linked_statically && kib >= p.starts_from) {
        EXPECT_TRUE(started)
            << p.command[0] << ", " << kib << " KiB: " << r.status;
      }
      if (!started) {
        EXPECT_EQ(r.out, "") << p.command[0] << ", " << kib << " KiB";
      } else {
        EXPECT_EQ(r.status, 0)
            << p.command[0] << ", " << kib << " KiB: " << r.err;
        EXPECT_EQ(r.out, p.expected) << p.command[0] << ", " << kib << " KiB";
      }
    }
  }
}

// As a user who may start no more processes or threads, it writes the
// same bytes on one thread.
TEST_F(Cli, WritesTheSameTextWithNoSecondThread) {
  if (windows_build()) GTEST_SKIP() << "limits of Linux processes";
  const std::string input = write_file("in.txt", several_mib());
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  }
  for (const auto& command : {program(), utf8_program()}) {
    Child plain;
    plain.command = command;
    const Result full = finish(start({input}, plain));
    ASSERT_EQ(full.status, 0) << command[0];
    Child child;
    child.command = command;
    child.limits.push_back({RLIMIT_NPROC, 1});
    // Root is not held by the limit: run as nobody, who needs to read the
    // input.
    if (geteuid() == 0) child.user = 65534;
    const Result r = finish(start({input}, child));
    if (r.status == not_runnable) GTEST_SKIP() << "not runnable as nobody";
    EXPECT_EQ(r.status, 0) << command[0] << ": " << r.err;
    EXPECT_TRUE(r.out == full.out) << command[0];
    EXPECT_EQ(r.err, "") << command[0];
  }
}

#endif

}  // namespace
