/*
 * Checks the driver's message texts, which are held as Shift JIS bytes, by turning them into UTF-8
 * with iconv and comparing them with readable Japanese. The other tests look at the raw bytes for
 * what decoding would not single out: the line ends of the notice, a stray percent sign, and a
 * trail byte equal to a backslash.
 */
#include "driver/texts.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

namespace veldo {
namespace {

std::string decode(const char* sjis) {
  iconv_t cd = iconv_open("UTF-8", "SHIFT_JIS");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in(sjis);
  // Four bytes for each input byte is ample: a half-width katakana, one byte here, takes three in
  // UTF-8. iconv lowers ol by what it writes, so the resize below cuts off the unused tail.
  std::string out(in.size() * 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size();
  size_t ol = out.size();
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  EXPECT_NE(r, static_cast<size_t>(-1)) << "not Shift JIS: " << sjis;
  out.resize(out.size() - ol);
  return out;
}

struct TextCase {
  const char* name;
  const char* sjis;
  const char* utf8;
};

TEST(Texts, DecodeToTheJapaneseTheyStandFor) {
  const TextCase cases[] = {
      {"banner", usage_banner, "\n VELDO V1.00 for MS-DOS"},
      {"notice", usage_notice,
       "\n "
       "このプログラムはMITライセンスのもとで自由に使用、改変、複製、配布できま"
       "す。\n"},
      {"example 1", usage_example1, "\n\n 使 用 例 （１） コンソールへの出力"},
      {"command 1", usage_command1, "\n\n veldo テキストファイル名"},
      {"example 2", usage_example2,
       "\n\n 使 用 例 （２） ファイルAA.DOCへの出力"},
      {"command 2", usage_command2, "\n\n veldo テキストファイル名 > AA.DOC"},
      {"end", usage_end, "\n\n"},
      {"open error", open_error,
       "\n\r エラー ファイル［%s］が存在しません．\n"},
      {"write error", write_error,
       "\n エラー 標準出力に書き込めません（%s）．\n"},
      {"read error", read_error,
       "\n エラー ファイル［%s］を読み込めません（%s）．\n"},
      {"close error", close_error,
       "\n エラー ファイル［%s］を閉じられません（%s）．\n"},
      {"same file", same_file_error,
       "\n エラー 標準出力が入力ファイル［%s］と同じです．\n"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(decode(c.sjis), c.utf8) << c.name;
  }
}

TEST(Texts, TheNoticeIsOneLineWithNoFormat) {
  const std::string notice = usage_notice;
  // An assertion that stops the test, because back() on an empty string is undefined.
  ASSERT_GE(notice.size(), 3u);
  EXPECT_EQ(notice.substr(0, 2), "\n ");
  EXPECT_EQ(notice.back(), '\n');
  // The search starts past the leading LF, so the first LF it finds must be the final byte.
  EXPECT_EQ(notice.find('\n', 1), notice.size() - 1);
  for (const char* text : usage_texts) {
    EXPECT_EQ(std::strchr(text, '%'), nullptr) << text;
  }
}

TEST(Texts, KeepTheBackslashByteOfSo) {
  // ソ is 0x83 0x5C: the 0x5C must be there as a byte, not an escape.
  EXPECT_NE(std::string(usage_example1).find("\x83\x5C"), std::string::npos);
}

}  // namespace
}  // namespace veldo
