// veldo-rescue's texts, in UTF-8, written as they are: its usage screen,
// its messages and the manifest's words.
#pragma once

namespace veldo::rescue {

inline constexpr char usage_text[] =
    "使い方: veldo-rescue 元フォルダー 出力フォルダー\n"
    "\n"
    "元フォルダーのファイルを出力フォルダーの同じ場所に写します。Shift JIS の\n"
    "DOS テキストは veldo-utf8 と同じく UTF-8 の Unix テキストにし、ほかの\n"
    "ファイル（UTF-8、JIS、UTF-16、バイナリー）はそのまま写します。Shift JIS "
    "の\n"
    "ファイル名は UTF-8 にします。元フォルダーには何も書きません。\n"
    "出力フォルダーには、ファイルごとの結果 veldo-rescue.csv と、CP932 として\n"
    "読めないコードの一覧 veldo-rescue-codes.csv を書きます。\n"
    "\n"
    "  --help     この説明を表示して終了します\n"
    "  --version  版を表示して終了します\n"
    "\n"
    "終了ステータス: 0 成功、3 読めないコードか終端記号の後のテキストあり、\n"
    "4 失敗したファイルあり、5 フォルダーを受け付けず何も書かなかった、\n"
    "64 コマンドラインの誤り。\n";

// The messages, on standard error; the last %s is the system's reason.
inline constexpr char message_prefix[] = "veldo-rescue: ";
inline constexpr char usage_error[] =
    "veldo-rescue: 元フォルダーと出力フォルダーを指定してください"
    "（veldo-rescue --help）\n";
inline constexpr char unknown_option[] =
    "veldo-rescue: 知らないオプションです: %s（veldo-rescue --help）\n";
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
inline constexpr char summary_no_manifest[] =
    "veldo-rescue: 失敗: 結果の一覧を書けませんでした\n";

}  // namespace veldo::rescue
