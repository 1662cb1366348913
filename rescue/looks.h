// The manifest's word for what a file looks like. What it looks like is
// told by veldo-utf8's own detector (utf8/detect.h), on the same first
// block, so that a file copied here is one that veldo-utf8 refuses.
#pragma once

#include <string_view>

#include "utf8/detect.h"

namespace veldo::rescue {

using utf8::Looks;

std::string_view looks_name(Looks looks);

}  // namespace veldo::rescue
