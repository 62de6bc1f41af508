#pragma once
// Descriptor-level helpers beside StoreFolder for the operations it does not offer:
// opening a store folder's descriptor, removing a folder tree and appending to a file.
// The same rule as StoreFolder: from the path's last ".tavrin" component on, nothing is
// opened through a symbolic link. Blocking; any thread, one user of a descriptor at a
// time.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavrin::persist {

// An owned descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // Closes now and reports the close's error.
    Result<void> close();

private:
    int m_fd = -1;
};

// The errno's text as the store words it, not_found for ENOENT.
Error store_os_error(int err);

// Opens an existing folder (never creates): everything above the last ".tavrin" as
// usual, every component from it on without following a link.
Result<UniqueFd> open_store_dir(const std::filesystem::path& folder);

// Removes the entry `name` of the folder `parent`: a file or link is unlinked (a link
// never followed), a folder emptied depth-first and removed. What was removed before a
// failure stays removed.
Result<void> remove_tree_at(int parent, const std::string& name);

} // namespace tavrin::persist
