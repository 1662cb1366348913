// veldo-rescue's texts, in UTF-8, written as they are: its usage screen,
// its messages and the manifest's words.
#pragma once

namespace veldo::rescue {

inline constexpr char usage_text[] =
    "使い方: veldo-rescue 元フォルダー 出力フォルダー\n"
    "        veldo-rescue --check 出力フォルダー [元フォルダー]\n"
    "\n"
    "元フォルダーのファイルを出力フォルダーの同じ場所に写します。Shift JIS の\n"
    "DOS テキストは veldo-utf8 と同じく UTF-8 の Unix テキストにし、ほかの\n"
    "ファイル（UTF-8、JIS、UTF-16、バイナリー）はそのまま写します。Shift JIS "
    "の\n"
    "ファイル名は UTF-8 にします。元フォルダーには何も書きません。\n"
    "出力フォルダーには、ファイルごとの結果 veldo-rescue.csv と、CP932 として\n"
    "読めないコードの一覧 veldo-rescue-codes.csv を書きます。\n"
    "\n"
    "  --check    出力フォルダーを一覧 veldo-rescue.csv と照らし合わせます。\n"
    "             なくなったもの、変わったもの、一覧にないものを 1 行ずつ\n"
    "             標準出力に書きます。元フォルダーも指定すると、実行の後に\n"
    "             変わった元ファイルも書きます。どこにも何も書きません\n"
    "  --help     この説明を表示して終了します\n"
    "  --version  版を表示して終了します\n"
    "\n"
    "終了ステータス: 0 成功、3 読めないコードか終端記号の後のテキストあり、\n"
    "4 失敗したファイルあり、5 フォルダーを受け付けず何も書かなかった、\n"
    "64 コマンドラインの誤り。\n"
    "--check の終了ステータス: 0 すべて一覧のとおり、6 違いあり、\n"
    "7 違いはないが名前で確かめられない出力あり、4 読めないものあり。\n";

// The messages, on standard error; the last %s is the system's reason.
inline constexpr char message_prefix[] = "veldo-rescue: ";
inline constexpr char usage_error[] =
    "veldo-rescue: 元フォルダーと出力フォルダーを指定してください"
    "（veldo-rescue --help）\n";
inline constexpr char unknown_option[] =
    "veldo-rescue: 知らないオプションです: %s（veldo-rescue --help）\n";
inline constexpr char check_usage_error[] =
    "veldo-rescue: --check には出力フォルダーを指定してください。元フォルダーと"
    "比べるときは、その後に元フォルダーも指定します（veldo-rescue --help）\n";
inline constexpr char cannot_open_source[] =
    "veldo-rescue: 元フォルダー %s を開けません: %s\n";
inline constexpr char cannot_open_destination[] =
    "veldo-rescue: 出力フォルダー %s を開けません: %s\n";
inline constexpr char same_folder[] =
    "veldo-rescue: 元フォルダーと出力フォルダーが同じです: %s\n";
inline constexpr char destination_inside[] =
    "veldo-rescue: 出力フォルダー %s が元フォルダーの中にあります\n";
inline constexpr char source_inside[] =
    "veldo-rescue: 元フォルダー %s が出力フォルダーの中にあります\n";
inline constexpr char destination_not_empty[] =
    "veldo-rescue: 出力フォルダー %s は空でなく、この元フォルダーの出力でも"
    "ありません: %s\n";
inline constexpr char manifest_clash[] =
    "veldo-rescue: 元フォルダーの %s は出力フォルダーの一覧の名前と"
    "重なります\n";
inline constexpr char entry_failed[] = "veldo-rescue: %s: %s\n";
inline constexpr char destination_busy[] =
    "veldo-rescue: 出力フォルダー %s は、実行中の別の veldo-rescue が"
    "使っています。その実行が終わってから、もう一度実行してください\n";
inline constexpr char destination_of_another[] =
    "veldo-rescue: 出力フォルダー %s は、別の元フォルダー %s の出力です\n";
inline constexpr char record_unreadable[] =
    "veldo-rescue: 出力フォルダー %s の記録 %s を読めません: %s\n";
inline constexpr char earlier_outputs_left[] =
    "veldo-rescue: 元フォルダーにもうないファイルの、前の実行での出力が "
    "%s 件残っています（%s など）\n";
inline constexpr char no_sha256[] =
    "veldo-rescue: SHA-256 を計算できないため、何もしませんでした"
    "（メモリー不足か、libcrypto の異常）\n";
inline constexpr char interrupted_text[] =
    "veldo-rescue: 中断しました。同じコマンドをもう一度実行すると、残りを"
    "仕上げます\n";
inline constexpr char out_of_memory[] =
    "veldo-rescue: メモリーが足りないため、途中で止めました。同じコマンドを"
    "もう一度実行すると、残りを仕上げます\n";
// The counts add up to the total: every entry has one result.
inline constexpr char summary[] =
    "veldo-rescue: %s 件: フォルダー %s、変換 %s、〓あり %s、コピー %s、"
    "スキップ %s、失敗 %s\n";
inline constexpr char summary_notes[] =
    "veldo-rescue: Ctrl-Z の後にテキストがあるファイル %s、外字を含む"
    "ファイル %s。結果の一覧は出力フォルダーの %s と %s です\n";
// --check's: the manifest that cannot be read, or is not one; the
// summaries of the output folder (its rows, then what no row lists) and
// of the source folder.
inline constexpr char manifest_unreadable[] =
    "veldo-rescue: 出力フォルダー %s の一覧 %s を読めません: %s\n";
inline constexpr char manifest_malformed[] =
    "veldo-rescue: 出力フォルダー %s の %s は veldo-rescue の一覧として"
    "読めません（%s 行目）\n";
inline constexpr char check_summary[] =
    "veldo-rescue: 一覧の出力 %s 件: 一致 %s、なくなったもの %s、"
    "変わったもの %s、名前で確かめられないもの %s、読めないもの %s。"
    "一覧にないもの %s、途中の一時ファイル %s\n";
inline constexpr char check_summary_source[] =
    "veldo-rescue: 元フォルダーの %s 件: 一致 %s、なくなったもの %s、"
    "変わったもの %s、確かめられないもの %s、読めないもの %s\n";
inline constexpr char summary_no_manifest[] =
    "veldo-rescue: 失敗: 結果の一覧を書けませんでした\n";

}  // namespace veldo::rescue
