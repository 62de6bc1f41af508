#pragma once
// File work shared by the file tools, on an opened folder and a name in it (see
// beneath.hpp): a link in last place is never followed here. Errors carry the system's text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.hpp"
#include "tools/files/beneath.hpp"

namespace tavrin::tools {

// Writes the new contents to the descriptor it is given.
using FileFill = std::function<Result<void>(int fd)>;

// Replaces the entry `name` of `dir` as a whole: a temporary file beside it is written,
// flushed and renamed over it, so a failure never leaves a half-written file, and on any
// failure the temporary file is removed. A link standing there is replaced, not written
// through. `mode` gives the permission bits; without it an existing file's are kept.
Result<void> replace_at(int dir, const std::string& name, const FileFill& fill,
                        std::optional<mode_t> mode = std::nullopt);
Result<void> replace_at(int dir, const std::string& name, std::string_view data);

// Opens the entry for reading (O_NONBLOCK, so a FIFO does not hang the call). `follow`
// only for paths opened by name from outside the work directory.
Result<UniqueFd> open_for_reading(int dir, const std::string& name, bool follow = false);

Result<std::string> read_all(int fd);
Result<void> write_all(int fd, std::string_view data);

// What the link `name` in `dir` points to.
Result<std::string> read_link_at(int dir, const std::string& name);

// The whole entry as UTF-8 text; utf8::not_utf8_message when it is not. Only a plain file.
Result<std::string> read_text_at(int dir, const std::string& name);

// Removes the entry: a folder with everything below it, a file, or a link (never what
// it points to). Entries already gone count as removed; the first other failure ends it.
Result<void> remove_at(int dir, const std::string& name);

// Calls `visit` with the name of every entry of the opened folder ("." and ".." left
// out) until it returns false; a read error ends the listing early.
Result<void> each_name(int dir, const std::function<bool(const std::string&)>& visit);

// Lines as read_file numbers them: split at line feeds, a final line feed starts no
// further line.
size_t count_lines(std::string_view text);

} // namespace tavrin::tools
