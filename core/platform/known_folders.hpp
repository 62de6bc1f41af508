#pragma once
// The per-user folders of the desktop, as XDG base directories:
//   roaming application data = $XDG_CONFIG_HOME, else ~/.config
//   local application data   = $XDG_DATA_HOME,   else ~/.local/share
//   cache                    = $XDG_CACHE_HOME,  else ~/.cache
// A variable counts only when it holds an absolute path (relative ones are ignored, as
// the XDG rules say); the home folder is $HOME, else the password database's entry.
// A lookup that finds neither gives nothing.
//
// Threads: every function may be called from any thread. Lookups read the environment
// afresh on each call and cache nothing.

#include <filesystem>
#include <memory>
#include <optional>

namespace tavrin::platform {

class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    [[nodiscard]] virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;
    [[nodiscard]] virtual std::optional<std::filesystem::path> local_app_data() const = 0;
    [[nodiscard]] virtual std::optional<std::filesystem::path> cache() const = 0;
};

// The XDG implementation.
class XdgKnownFolders final : public KnownFolders {
public:
    [[nodiscard]] std::optional<std::filesystem::path> roaming_app_data() const override;
    [[nodiscard]] std::optional<std::filesystem::path> local_app_data() const override;
    [[nodiscard]] std::optional<std::filesystem::path> cache() const override;
};

// The folders the process uses: XdgKnownFolders unless a test replaced them.
std::shared_ptr<const KnownFolders> known_folders();

// Replaces the process's known folders while it lives (tests); restores the previous
// ones when destroyed. Not meant to be nested across threads.
class ScopedKnownFolders {
public:
    explicit ScopedKnownFolders(std::shared_ptr<const KnownFolders> folders);
    ~ScopedKnownFolders();
    ScopedKnownFolders(const ScopedKnownFolders&) = delete;
    ScopedKnownFolders& operator=(const ScopedKnownFolders&) = delete;

private:
    std::shared_ptr<const KnownFolders> m_previous;
};

} // namespace tavrin::platform
