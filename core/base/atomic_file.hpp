#pragma once
// Durable replacement of a file: NAME.tmp is written, flushed to disk, closed and
// renamed over NAME, then the folder is flushed. A failure before the rename leaves
// the old file as it was and removes the .tmp.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace tavrin {

enum class FileMode {
    normal, // 0666 less the umask
    secret, // 0600: settings with keys, conversations
};

Result<void> write_atomic(const std::filesystem::path& target, std::string_view data, FileMode mode = FileMode::normal);

// Creates `dir` and its missing parents; with FileMode::secret the folders it creates are 0700.
Result<void> create_dirs(const std::filesystem::path& dir, FileMode mode = FileMode::normal);

// The most read_file takes unless told otherwise: settings and state files are far
// smaller.
inline constexpr std::size_t small_file_limit = std::size_t{4} << 20;

// Reads a whole file, following links. A missing file is an error with code
// error_code::not_found; anything else that stops the read is coded error_code::io:
// an entry that is not a regular file ("not a regular file", never waited on; a
// folder is "Is a directory"), or one past `limit` bytes (EFBIG's text, nothing kept).
// Errors of these functions carry os_error_text as their message.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit = small_file_limit);

// Renames `file` aside to FILE.damaged-20250301T081542Z (UTC now; "-2", "-3" ... added
// when that name is taken) without ever replacing another file, so a file that cannot
// be read or parsed is kept before anything is written in its place. The new path.
Result<std::filesystem::path> set_aside(const std::filesystem::path& file);

// Test seam: make the next atomic writes fail at one step.
enum class AtomicStep { open, write, sync, close, rename, sync_dir };
void inject_atomic_write_failure(std::optional<AtomicStep> step);

} // namespace tavrin
