// End-to-end: runs the program as a user does and checks the bytes on
// standard output and standard error and the exit status.
//
// VELDO_COMMAND, when set, names the program to test instead of the one
// just built (an installed copy, or "wine path/veldo.exe").
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> program() {
  std::vector<std::string> words;
  const char* command = std::getenv("VELDO_COMMAND");
  std::istringstream in(command != nullptr && *command != '\0' ? command
                                                               : VELDO_BINARY);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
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

  // Starts the program with args; stdin from in_fd (or /dev/null), stdout
  // to out_path (or a file of the test's), stderr to a file.
  pid_t start(const std::vector<std::string>& args, int in_fd = -1,
              const std::string& out_path = "", int out_fd = -1) {
    std::vector<std::string> words = program();
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    out_ = out_path.empty() && out_fd < 0 ? path("stdout") : out_path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (out_path == "closed") {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else if (out_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    const std::string err = path("stderr");
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(
        posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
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
    return finish(start(args, -1, out_path));
  }

  std::string dir_;
  std::string out_;
};

const std::string fixtures = VELDO_FIXTURES;

std::string open_error_for(const std::string& name) {
  // " エラー ファイル［" name "］が存在しません．" in Shift JIS
  return "\r\n\r \x83\x47\x83\x89\x81\x5b \x83\x74\x83\x40\x83\x43\x83\x8b"
         "\x81\x6d" +
         name +
         "\x81\x6e\x82\xaa\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1"
         "\x81\x44\r\n\t";
}

TEST_F(Cli, ConvertsTheSample) {
  const Result r = run({fixtures + "/../../examples/sample.txt"});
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
    const pid_t pid = start({"/dev/stdin"}, fds[0]);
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

TEST_F(Cli, AClosedStandardOutputEndsWithStatusTwo) {
  const std::string input = write_file("in.txt", "text\r\n");
  const Result r = finish(start({input}, -1, "closed"));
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
  const pid_t pid = start({input}, -1, "", fds[1]);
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

TEST_F(Cli, ReadsACharacterDevice) {
  const Result r = run({"/dev/null"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\x1A");
}

}  // namespace
