// Small pieces of text that a run and --check share: a message filled
// in, a path's parts, and text written whole.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "driver/system.h"

namespace veldo::rescue {

// text with each %s in turn replaced by the next of args.
std::string format(const char* text, std::initializer_list<std::string> args);
std::string number(std::uint64_t n);

// folder/name, or name at the root.
std::string join(const std::string& folder, const std::string& name);
// The last name of path, and the folder that holds it ("" at the root).
std::string last_name(const std::string& path);
std::string parent_name(const std::string& path);

// Writes text on fd, whole, allocating nothing; what cannot be written
// is let go.
void write_all(const SystemCalls& calls, int fd, std::string_view text);

}  // namespace veldo::rescue
