/*
 * Resolves per-user folders from the environment and keeps the process-wide object that answers
 * for them. Each lookup goes through xdg(), which tries its own variable first and then a folder
 * below the home one. The shared pointer lives behind current() and is guarded by g_mutex;
 * ScopedKnownFolders swaps it and later puts it back.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace tavrin::platform {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name)
{
    const char* value = std::getenv(name);
    // An empty value fails here too, its first byte being the terminator, and so counts as unset.
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder()
{
    if (auto home = absolute_env("HOME"))
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; the fallback size serves then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with a null result, so both are tested. pw_dir points into
    // buf, and the returned path holds its own copy.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> xdg(const char* variable, const char* below_home)
{
    if (auto dir = absolute_env(variable))
        return dir;
    if (auto home = home_folder())
        return *home / below_home;
    return std::nullopt;
}

std::mutex g_mutex;

// Hands out a reference so that callers can replace the pointer; hold g_mutex for as long as it is
// used.
std::shared_ptr<const KnownFolders>& current()
{
    static std::shared_ptr<const KnownFolders> folders = std::make_shared<XdgKnownFolders>();
    return folders;
}

} // namespace

std::optional<std::filesystem::path> XdgKnownFolders::roaming_app_data() const
{
    return xdg("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> XdgKnownFolders::local_app_data() const
{
    return xdg("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> XdgKnownFolders::cache() const
{
    return xdg("XDG_CACHE_HOME", ".cache");
}

std::shared_ptr<const KnownFolders> known_folders()
{
    std::lock_guard lock(g_mutex);
    // Copied under the lock, so the caller's folders stay alive even when they are replaced
    // meanwhile.
    return current();
}

ScopedKnownFolders::ScopedKnownFolders(std::shared_ptr<const KnownFolders> folders)
{
    std::lock_guard lock(g_mutex);
    m_previous = std::exchange(current(), std::move(folders));
}

// Scopes must end in the reverse order of their making, since each puts back the pointer it found.
ScopedKnownFolders::~ScopedKnownFolders()
{
    std::lock_guard lock(g_mutex);
    current() = std::move(m_previous);
}

} // namespace tavrin::platform
