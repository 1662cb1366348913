// The names veldo-rescue writes: a source name kept, or decoded from
// CP932, and told apart from the names before it in its folder.
#pragma once

#include <string>
#include <string_view>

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
