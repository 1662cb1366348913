// What a file looks like, told from its first block: Shift JIS text is
// converted, anything else copied unchanged. This stands in for
// veldo-utf8's own detector until the two programs share it; the names
// and the order are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace veldo::rescue {

enum class Looks {
  shift_jis,    // or too little to tell: converted
  utf8,         // valid UTF-8 with enough multi-byte sequences
  iso_2022_jp,  // an ESC $ B, ESC $ @ or ESC ( J
  utf16,        // a byte order mark, or a NUL in every other byte
  euc_jp,       // pairs of 0xA1-0xFE with no Shift JIS lead byte
  binary,       // NUL bytes
};

// What head, the first bytes of the file, looks like. whole: head is the
// whole file.
Looks looks_like(std::span<const std::uint8_t> head, bool whole);

// The name the manifest gives it.
std::string_view looks_name(Looks looks);

}  // namespace veldo::rescue
