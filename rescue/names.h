// The names veldo-rescue writes: a source name kept, or decoded from
// CP932, and told apart from the names before it in its folder.
#pragma once

#include <string>
#include <string_view>

namespace veldo::rescue {

// Whether s is well-formed UTF-8: no overlong form, no surrogate, nothing
// above U+10FFFF.
bool valid_utf8(std::string_view s);

// A name's UTF-8 form: name itself when it is valid UTF-8; else name
// decoded as CP932 into decoded (true), when every code of it decodes to a
// character other than a control one; else false, and name is kept.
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

// Every output is written under its final name with this after it, and
// renamed to its final name once whole.
inline constexpr std::string_view temporary_suffix = ".veldo-part";

// Whether name ends with temporary_suffix: no output takes such a name.
bool temporary_name(std::string_view name);

// The k-th form (k >= 2) of a name taken by an earlier entry: "~k" before
// its extension (the last dot, not the first byte), else at its end. A
// name that ends with temporary_suffix gets "~k" at its end, after it.
std::string told_apart(std::string_view name, int k);

// What s shows in a UTF-8 text: s, each byte that is not part of valid
// UTF-8 replaced by U+FFFD.
std::string shown_utf8(std::string_view s);

}  // namespace veldo::rescue
