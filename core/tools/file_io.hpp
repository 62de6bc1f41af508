#pragma once
// File work shared by the file tools.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavrin::tools {

// Replaces the file's contents as a whole: a temporary file beside it is written,
// flushed and renamed over it, so a failure never leaves a half-written file. The
// permission bits of an existing file are kept. Errors carry the system's text.
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view data);

// The whole file as UTF-8 text; "stream did not contain valid UTF-8" when it is not.
Result<std::string> read_text_file(const std::filesystem::path& path);

inline constexpr std::string_view invalid_utf8_text = "stream did not contain valid UTF-8";

// Lines as read_file numbers them: split at line feeds, a final line feed starts no
// further line.
size_t count_lines(std::string_view text);

} // namespace tavrin::tools
