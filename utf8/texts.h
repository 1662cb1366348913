// veldo-utf8's texts, in UTF-8. The messages it shares with veldo are
// veldo's own (driver/texts.h), decoded at compile time; its own texts are
// written here as they are, so this file is UTF-8. Line ends are LF: they
// are written as they stand, as Unix text. Every line fits in 80 columns,
// a wide character taking two, whatever number stands in it up to 13
// digits (a file under 10 TB).
#pragma once

#include "driver/texts.h"
#include "utf8/cp932.h"

#ifndef VELDO_VERSION
#error "VELDO_VERSION: the build gives the project's version"
#endif

namespace veldo::utf8 {

// The compiler keeps this file's characters as UTF-8 bytes.
static_assert(sizeof("〓") == 4 && "〓"[0] == '\xE3' && "〓"[1] == '\x80' &&
              "〓"[2] == '\x93');

// What --version shows.
inline constexpr char version_text[] = "veldo-utf8 " VELDO_VERSION "\n";

inline constexpr char usage_banner[] = "\n veldo-utf8 " VELDO_VERSION;

// veldo's licence notice.
inline constexpr auto usage_notice = decoded_text(veldo::usage_notice);

inline constexpr char usage_about[] =
    "\n Shift JIS（CP932）の DOS テキストファイルを UTF-8 の Unix テキストに"
    "\n 変換し、標準出力に書き出します。罫線素片と数学記号の機種依存文字"
    "\n 41 文字は、veldo と同じ文字に変換します。改行コードは LF です。"
    "\n テキストは最初の Ctrl-Z までとし、Ctrl-Z は出力しません。"
    "\n CP932 で変換できないコードは 〓 に置き換え、コードごとの個数と最初の"
    "\n 位置を標準エラー出力に報告して、終了ステータス 3 で終了します。"
    "\n ファイルの Ctrl-Z の後にテキストが残っている場合も同じです。"
    "\n UTF-8、UTF-16、EUC-JP、ISO-2022-JP のテキストやバイナリーデータは"
    "\n 変換せず、終了ステータス 4 で終了します。";

inline constexpr char usage_example[] =
    "\n\n 使い方  veldo-utf8 ファイル名 > 出力ファイル名"
    "\n         veldo-utf8 - < ファイル名    - は標準入力です。"
    "\n         veldo-utf8 -- -で始まるファイル名"
    "\n         veldo-utf8 --help            この画面を表示します。"
    "\n         veldo-utf8 --version         バージョンを表示します。";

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

// A text with its full stops as the rest of veldo-utf8's texts write
// them: 。 in place of veldo's ．, which goes with 、 in none of them.
template <std::size_t N>
constexpr Text<N> japanese_stops(const Text<N>& text) {
  Text<N> stops = text;
  for (std::size_t i = 0; i + 2 < stops.size; ++i) {
    if (stops.bytes[i] == '\xEF' && stops.bytes[i + 1] == '\xBC' &&
        stops.bytes[i + 2] == '\x8E') {
      stops.bytes[i] = '\xE3';
      stops.bytes[i + 1] = '\x80';
      stops.bytes[i + 2] = '\x82';
    }
  }
  return stops;
}

// veldo's messages, with the same %s, all on standard error. veldo's open
// error begins LF CR, as the DOS program wrote it; here it is Unix text.
// It is the one for a file that does not exist.
inline constexpr auto open_error =
    japanese_stops(unix_lines(decoded_text(veldo::open_error)));
inline constexpr auto write_error =
    japanese_stops(decoded_text(veldo::write_error));
inline constexpr auto read_error =
    japanese_stops(decoded_text(veldo::read_error));
inline constexpr auto close_error =
    japanese_stops(decoded_text(veldo::close_error));
inline constexpr auto same_file_error =
    japanese_stops(decoded_text(veldo::same_file_error));

// Its own open errors, by the reason; the last %s is the system's.
inline constexpr char directory_error[] =
    "\n エラー ［%s］はディレクトリーです。\n";
inline constexpr char permission_error[] =
    "\n エラー ファイル［%s］を読み込む権限がありません。\n";
inline constexpr char other_open_error[] =
    "\n エラー ファイル［%s］を開けません（%s）。\n";

// What messages and the report call standard input ("-").
inline constexpr char standard_input_name[] = "標準入力";

// The refusal of a file that is not Shift JIS text: its name, and what it
// looks like (looks_names, in the order of Looks in detect.h).
inline constexpr char not_shift_jis_error[] =
    "\n エラー ファイル［%s］は%sのようです。"
    "\n Shift JIS のテキストではないため、変換しません。\n";
inline constexpr const char* looks_names[] = {
    "Shift JIS のテキスト", " UTF-8 のテキスト",  " ISO-2022-JP のテキスト",
    " UTF-16 のテキスト",   " EUC-JP のテキスト", "バイナリーデータ"};

// The report, on standard error, once the text is written. The heading
// names the file and what a position is; then the number of codes
// replaced by 〓, and a line for each code in code order (single bytes
// first) with its bytes in hexadecimal, how many times it was replaced,
// and the output line and input offset of its first occurrence; then,
// when the text ended at a Ctrl-Z with text after it, where.
inline constexpr char report_heading[] =
    "\n 警告 ファイル［%s］に変換できなかった部分があります。"
    "\n   行は出力の行番号、オフセットはファイル先頭からのバイト数"
    "（0 から）です。\n";
inline constexpr char report_marks[] =
    "   CP932 で変換できないコード %s 個を 〓 に置き換えました。\n";
inline constexpr char report_code[] =
    "   %s  %s 個  最初は %s 行目、オフセット %s\n";
// The codes that no memory was left to tell apart, all in one line; its
// first %s stands where a code's bytes do, so pad it to their width.
inline constexpr char report_untold[] =
    "   ほか   %s 個  最初は %s 行目、オフセット %s"
    "\n   （ほか：メモリーが足りず、コードごとには数えられなかった分です。）\n";
inline constexpr char report_end_mark[] =
    "   オフセット %s の Ctrl-Z をテキストの終わりとしました。"
    "\n   その後の %s バイトは変換していません。\n";

// The 外字, after the marked codes or alone, in a line of their own: how
// many were written as private-use characters, and the line and input
// byte offset of the first. They are not marks: they alone leave the
// status 0, and the report has a heading of its own then.
inline constexpr char report_gaiji[] =
    "   外字   %s 個  最初は %s 行目、オフセット %s"
    "\n   （外字：私用領域の文字として出力しました。）\n";
inline constexpr char report_gaiji_heading[] =
    "\n 注意 ファイル［%s］に外字があります。"
    "\n   行は出力の行番号、オフセットはファイル先頭からのバイト数"
    "（0 から）です。\n";

}  // namespace veldo::utf8
