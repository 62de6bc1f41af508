#pragma once
// The stub that stands in a journal line for a tool output kept whole in
// outputs/NAME.txt:
//   "[external:outputs/" NAME "]" LF <first 480 characters> LF "…"
// NAME is the tool-call id in the alphabet [A-Za-z0-9-_] ("tool" without an id, cut
// to 96 bytes), then "-" and the message's position in the conversation, so two
// outputs of one session never share a file. Only names of that alphabet are ever
// honoured as references, so a stub cannot point outside "outputs". Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::store {

// The file name for the output of the message at `position` with this tool-call id.
std::string output_file_name(const std::optional<std::string>& tool_call_id, std::size_t position);

// The stub that stands for `full_text` stored under `file_name`.
std::string external_stub(std::string_view file_name, std::string_view full_text);

// The file name a stub refers to (a view into `text`), or nothing when `text` is no
// stub: it must begin with the prefix, name a non-empty file before the first ']',
// and that name must be of the writer's alphabet followed by ".txt".
std::optional<std::string_view> parse_external_stub(std::string_view text);

} // namespace tavrin::store
