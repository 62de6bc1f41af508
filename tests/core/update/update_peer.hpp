#pragma once
// Test fixtures of the updater: an update server on 127.0.0.1 (manifest and packages)
// and minisign keys made for the test run with the minisign program.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "testing/temp_dir.hpp"
#include "update/updater.hpp"

namespace httplib {
class Server;
}

namespace tavrin::update::testing {

// How a path is answered.
struct Route {
    int status = 200;
    std::string body;
    // Announce this many more bytes than the body has, then drop the connection.
    std::size_t missing_tail = 0;
    // Send the first `stall_after` bytes, then nothing for a long while.
    std::optional<std::size_t> stall_after;
    // Wait this long before answering at all.
    std::chrono::milliseconds head_delay{0};
    // A Location header (a redirect with a 3xx status).
    std::optional<std::string> location;

    // A redirect with this status to `to`.
    static Route redirect(int status, std::string to)
    {
        Route r;
        r.status = status;
        r.location = std::move(to);
        return r;
    }
};

class UpdateServer {
public:
    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    void route(const std::string& path, Route route);
    [[nodiscard]] std::string url(const std::string& path) const;
    [[nodiscard]] int requests(const std::string& path) const;

private:
    bool pause(std::chrono::milliseconds d) const;

    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::map<std::string, int> m_counts;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// A minisign key pair in its own folder, made with `minisign -G -W`.
class SigningKey {
public:
    SigningKey();
    [[nodiscard]] const std::string& public_line() const { return m_public_line; }
    // The signature file's text for `file`: prehashed (minisign's default) or legacy
    // (-l), with `trusted_comment` (the updater wants the offered version in it).
    [[nodiscard]] std::string sign(const std::filesystem::path& file, bool legacy = false,
                                   const std::string& trusted_comment = "version:1.3.0 tavrin test package") const;

private:
    tavrin::testing::TempDir m_dir;
    std::string m_public_line;
};

// The manifest's text for a package.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     std::optional<std::string> notes = std::nullopt);

} // namespace tavrin::update::testing
