#pragma once
// Reading the small text files of a work directory (marker files, the rules file),
// which a cloned repository may have planted as a FIFO, a device or a link: the file
// is opened without blocking, only a regular file is read, and never more than a cap.
// Any thread may call this.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace tavrin::agent {

enum class Links { follow, refuse };

struct SmallFile {
    std::string bytes;       // at most the cap
    std::uintmax_t size = 0; // the size the file had when opened
    bool truncated = false;  // the file held more than the cap
};

// Nothing when the path is missing, is not a regular file (after following links, when
// they are followed) or is a link that is refused; an error (the operating system's
// text) when it cannot be opened or read otherwise.
Result<std::optional<SmallFile>> read_small_file(const std::filesystem::path& path, std::size_t cap, Links links);

} // namespace tavrin::agent
