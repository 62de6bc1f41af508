#pragma once
// One line that tells the model how an edit changed a text. Pure; lengths count
// characters (scalar values), never bytes.

#include <string>
#include <string_view>

namespace tavrin::tools {

// "replaced \"{}\" (no visible change)", "inserted \"{}\"", "deleted \"{}\"", or
// "\"{old tail}\" → \"{new tail}\"" with at most 20 characters after the common start.
std::string text_change_summary(std::string_view old_text, std::string_view new_text);

} // namespace tavrin::tools
