// veldo-rescue --check on trees a run made and the tests then altered:
// what it lists, its statuses, the manifests it will not take, and that
// it leaves both folders as they were.

#include "rescue/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rescue/rescue.h"
#include "rescue/texts.h"
#include "rescue/tree.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using namespace veldo::rescue;

namespace {

using veldo::testing::read_file;
using veldo::testing::write_file;

// Standard output and error, kept; every other write as it is.
struct Said {
  std::mutex lock;
  std::string out, err;
};
Said said;

ssize_t kept_write(int fd, const void* buf, std::size_t n) {
  if (fd == 1 || fd == 2) {
    std::lock_guard<std::mutex> hold(said.lock);
    (fd == 1 ? said.out : said.err).append(static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  }
  return veldo::system_calls().write(fd, buf, n);
}

const veldo::SystemCalls& kept_calls() {
  static const veldo::SystemCalls calls = [] {
    veldo::SystemCalls c = veldo::system_calls();
    c.write = kept_write;
    return c;
  }();
  return calls;
}

struct Checked {
  int status;
  std::string out, err;
};

Checked checked(const fs::path& dst, const fs::path* src = nullptr) {
  {
    std::lock_guard<std::mutex> hold(said.lock);
    said.out.clear();
    said.err.clear();
  }
  const int status =
      check(dst.c_str(), src ? src->c_str() : nullptr, kept_calls());
  std::lock_guard<std::mutex> hold(said.lock);
  return {status, said.out, said.err};
}

// Each entry's kind, bytes, mode and times, of both folders.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::ostringstream s;
    s << st.st_mode << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec
      << " " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec;
    if (S_ISREG(st.st_mode)) s << " " << read_file(e.path());
    tree[e.path().string()] = s.str();
  }
  return tree;
}

const std::string sjis_text = "\x93\xfa\x96\x7b\x8c\xea\r\n\x1a";  // 日本語
const std::string sjis_name = "\x95\xf1\x8d\x90.DOC";              // 報告.DOC

// A source tree, mirrored by a run into dst, removed at the end.
struct CheckMirror : ::testing::Test {
  fs::path dir, src, dst;
  void SetUp() override {
    char name[] = "/tmp/veldo-check-test-XXXXXX";
    dir = ::mkdtemp(name);
    src = dir / "src";
    dst = dir / "dst";
    fs::create_directories(src / "sub" / "deeper");
    fs::create_directories(src / "empty");
    write_file(src / "a.txt", sjis_text);
    write_file(src / "b.txt", "more" + sjis_text);
    write_file(src / "sub" / sjis_name, sjis_text);
    write_file(src / "sub" / "deeper" / "c.bin", std::string("\0\1\2", 3));
    ASSERT_EQ(rescue(src.c_str(), dst.c_str(), kept_calls(), {}), 0)
        << said.err;
  }
  void TearDown() override { fs::remove_all(dir); }
};

}  // namespace

TEST_F(CheckMirror, CleanTreeListsNothingAndTouchesNeitherFolder) {
  const auto before = snapshot(dir);
  for (const fs::path* with : {static_cast<const fs::path*>(nullptr),
                               static_cast<const fs::path*>(&src)}) {
    const Checked c = checked(dst, with);
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(c.out, "");
    EXPECT_NE(c.err.find("一致 7、なくなったもの 0"), std::string::npos)
        << c.err;
  }
  EXPECT_EQ(snapshot(dir), before);
}

// One of each: in dst an output changed in its bytes (the size kept),
// one gone, a folder that became a file, an entry and a folder no row
// lists, a temporary; in src a source changed and one gone. The lines
// come in walk order, the rows no entry matched after them, then the
// sources in the manifest's order.
TEST_F(CheckMirror, AlteredTreeListsEachDifference) {
  write_file(dst / "a.txt", "日本X\n");
  fs::remove(dst / "b.txt");
  fs::remove_all(dst / "empty");
  write_file(dst / "empty", "");
  write_file(dst / "sub" / "new\x01.txt", "x");
  fs::create_directories(dst / "more" / "inside");
  write_file(dst / "sub" / ".veldo-part-00000007", "half");
  write_file(src / "sub" / sjis_name, sjis_text + "!");
  fs::remove(src / "sub" / "deeper" / "c.bin");
  const Checked c = checked(dst, &src);
  EXPECT_EQ(c.status, status_differs) << c.err;
  EXPECT_EQ(c.out,
            "changed\ta.txt\n"
            "changed\tempty\n"
            "extra\tmore\n"
            "temporary\tsub/.veldo-part-00000007\n"
            "extra\tsub/new\\x01.txt\n"
            "missing\tb.txt\n"
            "source missing\tsub/deeper/c.bin\n"
            "source changed\tsub/報告.DOC\n");
  // Without src, the output folder's lines alone.
  const Checked alone = checked(dst);
  EXPECT_EQ(alone.status, status_differs);
  EXPECT_EQ(alone.out, c.out.substr(0, c.out.find("source")));
}

// A name that is not UTF-8 shows in the manifest with U+FFFD: its row
// cannot name its output, which is not taken for an extra one either;
// its source, named by the row's source name, is checked.
TEST_F(CheckMirror, NameThatIsNotUtf8IsUnverifiable) {
  write_file(src / "\xff\xfe.bin", "x");
  fs::remove_all(dst);
  ASSERT_EQ(rescue(src.c_str(), dst.c_str(), kept_calls(), {}), 0);
  ASSERT_TRUE(fs::exists(dst / "\xff\xfe.bin"));
  const Checked c = checked(dst, &src);
  EXPECT_EQ(c.status, status_unverified) << c.err;
  EXPECT_EQ(c.out, "unverifiable\t\xEF\xBF\xBD\xEF\xBF\xBD.bin\n");
  write_file(src / "\xff\xfe.bin", "y");
  EXPECT_EQ(checked(dst, &src).out,
            "unverifiable\t\xEF\xBF\xBD\xEF\xBF\xBD.bin\n"
            "source changed\t\xEF\xBF\xBD\xEF\xBF\xBD.bin\n");
  fs::remove(dst / "\xff\xfe.bin");
  EXPECT_EQ(checked(dst).out, "missing\t\xEF\xBF\xBD\xEF\xBF\xBD.bin\n");
}

// What is no manifest of a run is refused, named, before anything is
// checked; so is a folder that cannot be opened.
TEST_F(CheckMirror, ManifestMissingOrMalformedIsStatusFailed) {
  const std::string good = read_file(dst / manifest_name);
  const std::string header = manifest_header;
  const std::string row = good.substr(
      header.size(), good.find("\r\n", header.size()) + 2 - header.size());
  const struct {
    const char* what;
    std::string text;
    const char* line;
  } cases[] = {
      {"cut short", good.substr(0, good.size() - 1), "（8 行目）"},
      {"another header", "path,result\r\n" + row, "（1 行目）"},
      {"a row short of a column", header + row.substr(row.find(',') + 1),
       "（2 行目）"},
      {"a result of no run", header + "x,,copied twice,,,,,,,,\r\n",
       "（2 行目）"},
      {"a quote left open", header + "\"x,,folder,,,,,,,,\r\n", "（2 行目）"},
      {"a quote in a bare field", header + "x\"y,,folder,,,,,,,,\r\n",
       "（2 行目）"},
      {"a bare LF", header + "x,,folder,,,,,,,,\n", "（2 行目）"},
  };
  for (const auto& c : cases) {
    write_file(dst / manifest_name, c.text);
    const Checked r = checked(dst);
    EXPECT_EQ(r.status, status_failed) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.what << r.err;
  }
  fs::remove(dst / manifest_name);
  const Checked gone = checked(dst);
  EXPECT_EQ(gone.status, status_failed);
  EXPECT_NE(gone.err.find(manifest_name), std::string::npos) << gone.err;
  EXPECT_EQ(checked(dir / "none").status, status_failed);
}

// A folder a run is writing into is not checked: the run's hold is the
// folder's lock, which the check takes too.
TEST_F(CheckMirror, FolderARunHoldsIsRefused) {
  Folder folder, hold;
  ASSERT_TRUE(open_root(dst.c_str(), folder));
  ASSERT_TRUE(hold_folder(folder, hold));
  const Checked c = checked(dst);
  EXPECT_EQ(c.status, status_failed);
  EXPECT_EQ(c.out, "");
  EXPECT_NE(c.err.find("実行中"), std::string::npos) << c.err;
  hold.close();
  folder.close();
  EXPECT_EQ(checked(dst).status, 0);
}

TEST(CheckCsv, FieldsAsRfc4180QuotesThem) {
  std::vector<std::vector<std::string>> rows;
  std::size_t bad = 0;
  ASSERT_TRUE(read_csv("a,\"b,\"\"c\"\"\r\nd\",\r\n\"\",x\r\n", rows, bad));
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                      {"a", "b,\"c\"\r\nd", ""}, {"", "x"}}));
  EXPECT_FALSE(read_csv("a,\"b\"c\r\n", rows, bad));
  EXPECT_EQ(bad, 1u);
  EXPECT_FALSE(read_csv("a\r\nb", rows, bad));
  EXPECT_EQ(bad, 2u);
}

// The text after an end mark, kept beside its output in a row of its own,
// is checked as an output, and against its source, the file it came from.
TEST(Check, TextAfterTheEndMarkIsCheckedWithItsSource) {
  char name[] = "/tmp/veldo-check-test-XXXXXX";
  const fs::path dir = ::mkdtemp(name), src = dir / "src", dst = dir / "dst";
  fs::create_directories(src);
  write_file(src / "m.txt",
             "a\r\n\x1a"
             "after");
  ASSERT_EQ(rescue(src.c_str(), dst.c_str(), kept_calls(), {}), status_marked);
  const Checked clean = checked(dst, &src);
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  write_file(dst / "m.txt.after-eof.txt", "other");
  write_file(src / "m.txt",
             "b\r\n\x1a"
             "after");
  const Checked c = checked(dst, &src);
  EXPECT_EQ(c.status, status_differs);
  EXPECT_EQ(c.out,
            "changed\tm.txt.after-eof.txt\n"
            "source changed\tm.txt\n"
            "source changed\tm.txt.after-eof.txt\n");
  fs::remove_all(dir);
}
