#pragma once
// What an install in this process has done. After a successful install the program on
// disk is the new version while the old one still runs: later checks compare against
// the installed version, a second install is refused, and a restart runs the file the
// install wrote (the running executable's own path then reads "… (deleted)").
//
// Threads: every member may be called from any thread; each call takes the lock once.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tavrin::update {

struct InstalledUpdate {
    std::string version;           // the version the install put on disk
    std::filesystem::path program; // the file it replaced
};

class UpdateState {
public:
    enum class Claim {
        claimed,    // the caller may install; it must call finish()
        installing, // another install is running
        installed,  // an update is already installed
    };

    [[nodiscard]] std::optional<InstalledUpdate> installed() const;
    // Whether a claimed install has not finished yet.
    [[nodiscard]] bool installing() const;
    // One install at a time, and none after a successful one.
    [[nodiscard]] Claim claim();
    // Ends a claimed install; `done` records a successful one.
    void finish(std::optional<InstalledUpdate> done);

private:
    mutable std::mutex m_mutex;
    bool m_installing = false;
    std::optional<InstalledUpdate> m_installed;
};

// The state of this process, shared by the update commands and the restart.
UpdateState& process_update_state();

} // namespace tavrin::update
