#pragma once
// An in-process stand-in for a browser's DevTools endpoint, for what a real browser
// will not do: HTTP "/json" and WebSocket upgrades on one port of 127.0.0.1 (or ::1),
// plain or over TLS, each WebSocket command answered by a script.
//
// Upgrades are accepted under "/devtools/" only; elsewhere they get a plain 404.
// It can also be made bound but not listening (connections are refused until
// listen()), which lets a test open the port at a moment of its choosing.
//
// Thread rules: the peer serves on a thread of its own; every member may be called
// from any thread while it lives. Scripts run on the peer's thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace tavrin::peers {

// A self-signed certificate in PEM for the names of an OpenSSL subjectAltName value.
struct SelfSigned {
    std::string cert_pem;
    std::string key_pem;
};
SelfSigned make_self_signed(const std::string& names = "DNS:localhost,IP:127.0.0.1,IP:::1");

class FakeCdp {
public:
    struct Options {
        bool ipv6 = false;               // listen on ::1 instead of 127.0.0.1
        bool listen_now = true;          // false: bound, refusing connections until listen()
        const SelfSigned* tls = nullptr; // serve https/wss with this certificate
    };

    // What the peer does after receiving one WebSocket text message.
    struct Step {
        // fragments: the text in frames of `fragment_bytes` bytes (one message).
        enum class Kind { text, fragments, binary, ping, close, drop };
        Kind kind = Kind::text;
        std::string data;
    };
    static Step text(std::string data) { return {Step::Kind::text, std::move(data)}; }
    static Step text(const Json& value) { return {Step::Kind::text, dump_json(value)}; }
    // The answer {"id": id, "result": result}.
    static Step reply(const Json& command, Json result = Json::object());
    static constexpr size_t fragment_bytes = 7;

    // Gets each received command (parsed; null when the text was no JSON) and returns
    // the steps to take, in order; no steps: stay silent and read on.
    using Script = std::function<std::vector<Step>(const Json& command)>;

    FakeCdp();
    explicit FakeCdp(Options options);
    ~FakeCdp();
    FakeCdp(const FakeCdp&) = delete;
    FakeCdp& operator=(const FakeCdp&) = delete;

    [[nodiscard]] int port() const;
    void listen();

    // "ws://127.0.0.1:PORT/devtools/page/ID" ("wss", "[::1]" as the options say).
    [[nodiscard]] std::string ws_url(const std::string& id = "PAGE1") const;
    // One entry of the target list, with every key a browser writes.
    [[nodiscard]] Json target(const std::string& id, const std::string& type, const std::string& title = "Fake page",
                              const std::string& url = "about:blank") const;

    // The answer to GET /json (default: 200 with one page target, PAGE1).
    void set_list(int status, std::string body, std::string content_type = "application/json");
    void set_list(const Json& targets);
    // Accept HTTP requests (the list, the upgrade) and never answer them.
    void set_silent_list(bool silent);
    void set_silent_upgrade(bool silent);
    // Answer GET /json with these bytes (not HTTP) and hang up.
    void set_raw_list(std::string bytes);
    // Default: every command gets reply(command).
    void set_script(Script script);

    // Raw texts of every WebSocket text message received, in order.
    [[nodiscard]] std::vector<std::string> received() const;
    // Request targets of the WebSocket upgrades ("/devtools/page/PAGE1"), in order.
    [[nodiscard]] std::vector<std::string> upgrades() const;
    // Plain HTTP requests ("GET /json").
    [[nodiscard]] std::vector<std::string> requests() const;
    // Connections that closed before sending a byte (port probes).
    [[nodiscard]] int bare_connections() const;
    // Pong frames received (answers to the peer's pings).
    [[nodiscard]] int pongs() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tavrin::peers
