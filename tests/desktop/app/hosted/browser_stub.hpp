#pragma once
// Stand-ins for the user's browser in the sign-in tests: a raw loopback client that
// sends exactly the bytes given, and an Opener that runs a script of such requests
// against the callback of the URL it is asked to open.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/services.hpp"

namespace tavrin::app::test {

// Connects to 127.0.0.1:port, writes `request` (nothing when empty), and reads the
// answer until the server closes (at most 20 s). `hold` keeps the connection silent before
// writing, until the server answers or closes or `hold` has passed. Empty when the
// connection could not be made.
std::optional<std::string> raw_exchange(int port, const std::string& request,
                                        std::chrono::milliseconds hold = std::chrono::milliseconds(0));

// The callback port and the state of a connect URL; 0 and "" when absent.
struct ConnectTarget {
    std::string site; // the text before "/tavrin/connect"
    int port = 0;
    std::string state;
};
ConnectTarget parse_connect_url(const std::string& url);

// The whole answer's status (200, 404, ...) and body; 0 for an answer that is no HTTP.
struct RawAnswer {
    int status = 0;
    std::string body;
};
RawAnswer split_answer(const std::string& answer);

// Records every URL it is asked to open and runs `script` with it on a thread of its
// own (joined when the opener goes). With `failure` set it fails instead.
class ScriptedBrowser final : public Opener {
public:
    using Script = std::function<void(const ConnectTarget&)>;
    explicit ScriptedBrowser(Script script = {}) : m_script(std::move(script)) {}
    ~ScriptedBrowser() override;

    Result<void> open(const std::string& target) override;

    std::vector<std::string> opened();
    // Waits until `count` URLs were opened (at most `timeout`).
    bool wait_opened(std::size_t count, std::chrono::milliseconds timeout);
    // Waits until every script started so far has ended. The sign-in may return before its
    // last answer reached the script, so read what a script saw only after this.
    void finish();

    std::optional<std::string> failure;

private:
    Script m_script;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_opened;
    std::vector<std::thread> m_threads;
};

} // namespace tavrin::app::test
