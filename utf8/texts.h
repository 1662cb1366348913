// veldo-utf8's texts, in UTF-8. The messages it shares with veldo are
// veldo's own (driver/texts.h), decoded at compile time; its own texts are
// written here as they are, so this file is UTF-8. Line ends are LF: they
// are written as they stand, as Unix text.
#pragma once

#include "driver/texts.h"
#include "utf8/cp932.h"

namespace veldo::utf8 {

// The compiler keeps this file's characters as UTF-8 bytes.
static_assert(sizeof("〓") == 4 && "〓"[0] == '\xE3' && "〓"[1] == '\x80' &&
              "〓"[2] == '\x93');

inline constexpr char usage_banner[] = "\n VELDO-UTF8 V1.00";

// veldo's licence notice.
inline constexpr auto usage_notice = decoded_text(veldo::usage_notice);

inline constexpr char usage_about[] =
    "\n Shift JIS の DOS テキストを UTF-8 の Unix テキストにして、標準出力に"
    "\n 書きます。罫線素片と数学記号の機種依存文字 41 個は veldo が置き換える"
    "\n JIS X 0208 の文字として読み、ほかは CP932 として UTF-8 "
    "にします。改行コードは"
    "\n LF になり、テキストは最初の Ctrl-Z で終わります（Ctrl-Z "
    "は書きません）。"
    "\n CP932 として読めないコードは 〓 にして、コードごとの個数と最初の位置を"
    "\n 標準エラー出力に書き、終了ステータス 3 で終わります。";

inline constexpr char usage_example[] =
    "\n\n 使 用 例   veldo-utf8 テキストファイル名 > AA.TXT";

inline constexpr char usage_end[] = "\n\n";

inline constexpr const char* usage_texts[] = {
    usage_banner, usage_notice.c_str(), usage_about, usage_example, usage_end};

// A text with its CRs dropped: Unix text ends its lines with LF alone.
template <std::size_t N>
constexpr Text<N> unix_lines(const Text<N>& text) {
  Text<N> lines;
  for (std::size_t i = 0; i < text.size; ++i) {
    if (text.bytes[i] != '\r') lines.bytes[lines.size++] = text.bytes[i];
  }
  return lines;
}

// veldo's messages, with the same %s, all on standard error. veldo's open
// error begins LF CR, as the DOS program wrote it; here it is Unix text.
inline constexpr auto open_error = unix_lines(decoded_text(veldo::open_error));
inline constexpr auto write_error = decoded_text(veldo::write_error);
inline constexpr auto read_error = decoded_text(veldo::read_error);
inline constexpr auto close_error = decoded_text(veldo::close_error);
inline constexpr auto same_file_error = decoded_text(veldo::same_file_error);

// The report of the marked codes, on standard error: the heading with the
// number of marks, then a line per code in code order, with its bytes in
// hexadecimal, how many times it was marked, and the line and input byte
// offset (from 0) of its first occurrence.
inline constexpr char report_heading[] =
    "\n 警告 CP932 として読めないコード %s 個を 〓 にしました．\n";
inline constexpr char report_code[] =
    "   %s  %s 個  最初は %s 行目、入力のオフセット %s\n";
// The codes that no memory was left to tell apart, all in one line; its
// first %s stands where a code's bytes do, so pad it to their width.
inline constexpr char report_untold[] =
    "   ほか   %s 個  メモリーが足りず、コードごとには数えていません．"
    "最初は %s 行目、入力のオフセット %s\n";

// The 外字, after the marked codes or alone, in a line of their own: how
// many were written (as private-use characters, the man page says), and
// the line and input byte offset of the first. They are not marks: they
// alone leave the status 0.
inline constexpr char report_gaiji[] =
    "\n 外字 %s 個  最初は %s 行目、入力のオフセット %s\n";

}  // namespace veldo::utf8
