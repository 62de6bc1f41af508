#pragma once
// The Unicode White_Space trims of base/utf8.hpp, under the names older callers use.

#include "base/utf8.hpp"

namespace tavrin::llm {

using utf8::is_white_space;
using utf8::trim_white_space;
using utf8::trim_white_space_start;

} // namespace tavrin::llm
