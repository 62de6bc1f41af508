#pragma once
// One running instance per user: an exclusive flock on a lock file and, beside it, a
// Unix socket through which a later start asks the running one to present its window.
// The folder is $XDG_RUNTIME_DIR/tavrin (else the configuration folder), created 0700;
// the lock file is opened close-on-exec, so child processes never hold the lock. A
// stale socket (its owner was killed) is replaced by the next first instance. Each
// connection carries one "present" request, taken only from a peer of our own user
// (SO_PEERCRED); the answer says whether the running instance shows a tray icon.
//
// Threads: acquire and ask_to_present on any thread; the presenter runs on the
// listener's own thread and must hand window work to the UI thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "base/error.hpp"

namespace tavrin::process_setup {

// What the running instance shows the user once asked to present itself.
enum class Presence {
    tray,   // its tray icon (and its window, once revealed)
    window, // only its window: there is no tray to point at
};

enum class InstanceRole {
    first,           // we hold the lock
    already_running, // another process holds it
    unprotected,     // no lock could be taken: run without the guard
};

// $XDG_RUNTIME_DIR/tavrin when that variable names an absolute folder, else the
// configuration folder.
std::filesystem::path instance_folder();

class SingleInstance {
public:
    static SingleInstance acquire(const std::filesystem::path& folder);

    SingleInstance(SingleInstance&&) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;
    ~SingleInstance();

    [[nodiscard]] InstanceRole role() const { return m_role; }

    // The first instance: listens on the socket and calls `present` for every request;
    // it answers what the instance shows. Does nothing in the other roles, or when the
    // socket cannot be made.
    void serve(std::function<Presence()> present);
    // Ends the listening (waits for a request being answered); the lock stays held.
    void stop_serving();
    // Ends the listening and gives up the lock (before this process runs the program
    // again).
    void release();

    // Asks the instance that holds the lock to present its window; bounded by `timeout`.
    static Result<Presence> ask_to_present(const std::filesystem::path& folder,
                                           std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

private:
    SingleInstance() = default;

    InstanceRole m_role = InstanceRole::unprotected;
    std::filesystem::path m_folder;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    std::jthread m_listener;
};

} // namespace tavrin::process_setup
