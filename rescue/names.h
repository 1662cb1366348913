// The names veldo-rescue writes: a source name kept, or decoded from
// CP932, shortened to fit, and told apart from the names before it in its
// folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldo::rescue {

// Whether s is well-formed UTF-8: no overlong form, no surrogate, nothing
// above U+10FFFF.
bool valid_utf8(std::string_view s);

// A name's UTF-8 form: name decoded as CP932 into decoded (true), when
// every code of it decodes to a character other than a control one, and
// name is not UTF-8 already; else false, and name is kept.
// A name that is valid UTF-8 is still read as CP932 when it looks like a
// half-width katakana name from DOS: it holds a byte from 0x80 up, every
// such byte is one of A1 to DF (CP932's half-width katakana, which UTF-8
// takes for two-byte sequences: C2-DF a lead, A1-BF a trail), and it holds
// no small ASCII letter a-z. So C3 BD 2E 54 58 54 is "ﾃｽ.TXT", not
// "ý.TXT". Such a name is both; the small letter decides, since DOS wrote
// its names in capitals, and the letters of Latin-1, Greek or Cyrillic
// that UTF-8 spells with those bytes stand among small letters in a real
// name: "café.txt", "naïve.txt", "é.txt" and "Ωmega.txt" stay UTF-8, as
// does any name with a byte outside A1-DF ("Ångström.doc": Å is C3 85).
bool decode_cp932_name(std::string_view name, std::string& decoded);

// A name as a file system that ignores case compares it (NTFS, FAT,
// exFAT, and Linux folders that fold case): each character in its simple
// case folding (Unicode's CaseFolding.txt, its C and S mappings; the
// table is rescue/fold_table.h): "Ⅰ" as "ⅰ", "À" as "à", "ẞ" as "ß",
// the Kelvin sign as "k", "ς" as "σ". Bytes that are not UTF-8 are kept.
// Two names the same when folded would be one file there: the output
// names are told apart by their folded forms, so that a tree mirrors onto
// such a file system with no output lost.
std::string folded(std::string_view name);

// The bytes of s in lowercase hexadecimal, two digits a byte.
std::string hex_bytes(std::string_view s);
// The bytes whose hexadecimal (either case) is hex; false when it is not
// such.
bool from_hex(std::string_view hex, std::string& bytes);

// The longest name most file systems take, in bytes (NTFS counts UTF-16
// units, never more than UTF-8's bytes).
inline constexpr std::size_t name_max = 255;

// The longest extension a shortened name keeps, its dot counted.
inline constexpr std::size_t kept_extension_max = 16;

// name, or when it is longer than name_max its shortened form: the part
// before the extension cut at the end of a character, then "~", the
// 8 lowercase hexadecimal digits of the 32-bit FNV-1a hash of the whole
// name, then the extension (the last dot's part, the dot not the first
// byte), kept when it is at most kept_extension_max bytes. Exactly
// name_max bytes, or fewer by the character that would not fit. Two long
// names alike up to the cut come out apart by the hash; should two
// collide, told_apart tells them apart as any others.
std::string shortened(std::string_view name);

// The mark of temporary names. Each output is written under a temporary
// name, and renamed to its final name once whole: temporary_name_of(n),
// this, "-" and n in 8 lowercase hexadecimal digits, temporary_name_length
// bytes whatever the final name. Earlier versions put it after the final
// name, and a run still removes those.
inline constexpr std::string_view temporary_suffix = ".veldo-part";
inline constexpr std::size_t temporary_name_length = 20;
std::string temporary_name_of(std::uint32_t n);

// Whether name, folded, starts or ends with temporary_suffix: a temporary
// of this version or of an earlier one, or a name that could be taken for
// one. No output takes such a name.
bool temporary_name(std::string_view name);

// The k-th form (k >= 2) of a name taken by an earlier entry, or of a
// temporary name: "~k" before its extension (the last dot, not the first
// byte), else at its end; but for a temporary name, "~k" at its front
// when it starts with temporary_suffix in any case, and at its end when
// it ends so (".VELDO-PART" becomes "~2.VELDO-PART~2"). No form is a
// temporary name, and every one fits name_max: a name that would not fit
// is cut first as shortened cuts it, and "~k" goes where it was cut.
//
// A folder's names come from them so:
//   candidate = shortened(name); k = 2;
//   while (candidate is taken, folded, or temporary_name(candidate))
//     candidate = told_apart(name, k++);
// and the source name goes into the manifest when candidate is not it.
std::string told_apart(std::string_view name, int k);

// The text a Shift JIS file holds after its end mark is kept beside its
// output, under the output's name with this after it.
inline constexpr std::string_view after_end_suffix = ".after-eof.txt";

// What a source name of a folder is written as.
struct OutputName {
  std::string written;
  bool renamed = false;   // written is not the source name as it is
  std::string after_end;  // the name of the text after its end mark
};

// The output names of the source names of one folder, in their order:
// the names kept as they are first, then the decoded ones, then the names
// of the texts after the end mark, each in the source names' order. The
// first keeps a name (shortened when too long); the later ones are told
// apart from the names before them as a file system that ignores case
// sees them, and from temporary names.
std::vector<OutputName> output_names(const std::vector<std::string>& names);

// What s shows in a UTF-8 text: s, each byte that is not part of valid
// UTF-8 replaced by U+FFFD, whose UTF-8 is this.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
std::string shown_utf8(std::string_view s);

// A path in a message or in --check's list: as the manifest shows it,
// each control byte as \xNN, so that no name can move the terminal's
// cursor or colour it.
std::string message_path(std::string_view path);

}  // namespace veldo::rescue
