#pragma once
// The browser sign-in's loopback listener: TCP on 127.0.0.1 with a port the system
// picks, serving one connection at a time, and only our own user's. Every wait takes its own bound.
//
// Threads: a listener and its connections belong to the thread that opened them; each
// call blocks that thread for at most the bound it is given.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavrin::app {

class CallbackConnection {
public:
    struct Impl;
    explicit CallbackConnection(std::unique_ptr<Impl> impl);
    CallbackConnection(CallbackConnection&&) noexcept;
    CallbackConnection& operator=(CallbackConnection&&) noexcept;
    ~CallbackConnection(); // closes the connection

    struct Read {
        enum class Kind { data, timed_out, failed };
        Kind kind = Kind::data;
        std::string bytes; // what the one read returned; empty when the peer closed at once
        std::string error; // for failed
    };
    // One read of at most `max_bytes`, waiting at most `wait`.
    Read read_once(std::size_t max_bytes, std::chrono::milliseconds wait);

    // Writes callback_response(status, body) whole within `wait`, then shuts the sending
    // side down (a failure there is ignored) and drains what the peer still sends for a
    // moment, so that closing does not reset a response the peer has yet to read. The
    // error is the write's text.
    Result<void> write_callback_response(std::uint16_t status, std::string_view body, std::chrono::milliseconds wait);

private:
    std::unique_ptr<Impl> m_impl;
};

class CallbackListener {
public:
    // Binds 127.0.0.1:0. The error is the system's text.
    static Result<CallbackListener> open();

    CallbackListener(CallbackListener&&) noexcept;
    CallbackListener& operator=(CallbackListener&&) noexcept;
    ~CallbackListener(); // closes the port

    // The bound port. The error is the system's text.
    [[nodiscard]] Result<std::uint16_t> port() const;

    // The next connection from a socket of this process's own user, waiting at most
    // `wait`: nothing when the wait ran out first, the system's text when accepting
    // failed. Connections of other users (or whose owner cannot be read) are closed
    // unanswered and the wait goes on.
    Result<std::optional<CallbackConnection>> accept(std::chrono::milliseconds wait);

    // Stops listening; later connections are refused.
    void close();

    struct Impl;

private:
    explicit CallbackListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace tavrin::app
