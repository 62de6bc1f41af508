/*
 * Works on directories through descriptors, so that a folder once opened is not looked up by path
 * again. open_store_dir walks down from an ordinary base folder one component at a time, and
 * remove_tree_at empties a folder relative to its parent's descriptor. UniqueFd owns the
 * descriptors in between, and failed system calls become Errors through store_os_error.
 */
#include "agent/persist/maintenance_fs.hpp"

#include <cerrno>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/persist/texts.hpp"
#include "base/atomic_file.hpp"

namespace tavrin::persist {

namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::unexpected<Error> fail_errno(int err)
{
    return std::unexpected<Error>(store_os_error(err));
}

// The names in the folder `fd` (without "." and ".."); the descriptor is not consumed.
Result<std::vector<std::string>> names_in(int fd)
{
    // Opening "." gives a separate directory position and a descriptor that closedir may close, so
    // the caller's fd is neither moved nor consumed.
    int dup = ::openat(fd, ".", dir_flags);
    if (dup < 0)
        return fail_errno(errno);
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(dup);
        return fail_errno(err);
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            int err = errno;
            ::closedir(dir);
            if (err != 0)
                return fail_errno(err);
            return names;
        }
        std::string_view n = e->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
}

} // namespace

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Result<void> UniqueFd::close()
{
    // The field is emptied before the close, so the destructor does not close the same number
    // again, even after an error.
    int fd = std::exchange(m_fd, -1);
    if (fd >= 0 && ::close(fd) != 0)
        return fail_errno(errno);
    return {};
}

Error store_os_error(int err)
{
    return Error(os_error_text(err), err == ENOENT ? error_code::not_found : error_code::io);
}

// For /home/u/.tavrin/s1, own_from is the index of .tavrin: /home/u is opened normally, then
// .tavrin and s1 each with O_NOFOLLOW.
Result<UniqueFd> open_store_dir(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> parts;
    // A trailing slash yields an empty component, which is dropped.
    for (const auto& part : folder)
        if (!part.empty())
            parts.push_back(part);
    if (parts.empty())
        return fail_errno(ENOENT);
    // Without an app_folder component, only the last one is opened without following a link.
    size_t own_from = parts.size() - 1;
    for (size_t i = parts.size(); i-- > 0;) {
        if (parts[i] == app_folder) {
            own_from = i;
            break;
        }
    }
    std::filesystem::path base;
    for (size_t i = 0; i < own_from; ++i)
        base /= parts[i];
    // Happens when the first component is already the store's own, as in .tavrin/s1, which is then
    // opened from the current folder.
    if (base.empty())
        base = folder.is_absolute() ? std::filesystem::path("/") : std::filesystem::path(".");
    UniqueFd fd(::open(base.c_str(), dir_flags));
    if (!fd.valid())
        return fail_errno(errno);
    for (size_t i = own_from; i < parts.size(); ++i) {
        UniqueFd next(::openat(fd.get(), parts[i].c_str(), dir_flags | O_NOFOLLOW));
        if (!next.valid())
            return fail_errno(errno);
        // The assignment closes the parent, which is no longer needed once the child is open.
        fd = std::move(next);
    }
    return fd;
}

Result<void> remove_tree_at(int parent, const std::string& name)
{
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail_errno(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0)
            return fail_errno(errno);
        return {};
    }
    {
        // The block closes this descriptor before the emptied folder is removed below.
        UniqueFd dir(::openat(parent, name.c_str(), dir_flags | O_NOFOLLOW));
        if (!dir.valid())
            return fail_errno(errno);
        // The names are collected in full before the first removal, so no listing runs while its
        // folder changes.
        for (const auto& child : TRY(names_in(dir.get())))
            TRY(remove_tree_at(dir.get(), child));
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
        return fail_errno(errno);
    return {};
}

} // namespace tavrin::persist
