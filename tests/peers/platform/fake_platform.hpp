#pragma once
// A fake of the hosted platform on 127.0.0.1, for tests and end-to-end runs. Requests are
// routed by method and path (the path as sent, before "?", not decoded); each route plays
// its scripted replies in order and repeats the last one. A request no route takes gets
// 404 "fake-platform: no route for METHOD PATH". Every request is recorded (method, path,
// raw query, decoded query parameters, headers, body) and, with a log file, appended to it
// as one JSON line.
//
//   tavrin::testing::FakePlatform peer;               // port 0: the system picks one
//   peer.route("GET", "/api/v1/task-suites", FakeReply::json(200, {{"data", Json::array()}}));
//   ... base = peer.base_url() ...                     // "http://127.0.0.1:PORT"
//   auto seen = peer.requests();
//
// Script file (tavrin-fake-platform --script FILE), one JSON object:
//   {"routes": [ROUTE, ...]}
//   ROUTE   {"method": "GET", "path": "/api/v1/task-suites", "replies": [REPLY, ...]}
//           ("reply": REPLY for a single one; "method" defaults to "GET")
//   REPLY   an object, every key optional:
//     "status"          HTTP status, default 200 (302 with "redirect")
//     "headers"         {"name": "value", ...} extra response headers
//     "content_type"    default "application/json" for "json", "application/octet-stream"
//                       for "body_file", else "text/plain"
//     the body, at most one of:
//       "json": VALUE   VALUE written as compact JSON
//       "body": "TEXT"  the text as it stands
//       "body_file": "PATH"
//                       the file's bytes, read when the reply is played and streamed in
//                       pieces (a relative PATH is taken from the script's folder)
//     "redirect": "URL" a Location header (and no body)
//                       In header values (Location included) "{query:NAME}" becomes the
//                       request's decoded query parameter NAME ("" when it has none), as
//                       it stands: a connect page that sends the browser on to
//                       "{query:callback}?token=ow_x&state={query:state}".
//     "delay_ms"        wait before the response head
//     "chunk_size"      bytes per piece of the body (default 65536)
//     "chunk_delay_ms"  wait before every piece (a slow body)
//     "chunked"         true: chunked transfer encoding instead of Content-Length
//     "reset_after"     drop the connection after this many body bytes (a body that breaks)
//
// Log line (--log FILE): {"method","path","query","params":[[k,v],...],"headers":{lower-cased
// name: value},"body"}. Every connection serves one request ("Connection: close"), so
// stop() never waits on a client's idle connection.
//
// Threads: the server answers on its own threads; every member may be called from any
// thread at any time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::testing {

struct FakeReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type = "text/plain";
    std::string body;
    std::optional<std::filesystem::path> body_file; // streamed instead of `body`
    std::chrono::milliseconds delay{0};
    size_t chunk_size = 64 * 1024;
    std::chrono::milliseconds chunk_delay{0};
    bool chunked = false;
    std::optional<size_t> reset_after;

    static FakeReply json(int status, const Json& value);
    static FakeReply text(int status, std::string body, std::string content_type = "text/plain");
    static FakeReply file(std::filesystem::path path, std::string content_type = "application/octet-stream");
    static FakeReply redirect(std::string location, int status = 302);
    FakeReply& header(std::string name, std::string value);
};

struct FakeRoute {
    std::string method;
    std::string path;
    std::vector<FakeReply> replies;
};

struct FakePlatformScript {
    std::vector<FakeRoute> routes;
};

// Reads a script of the format above; relative body files are taken from `base_dir`.
Result<FakePlatformScript> platform_script_from_json(const Json& value, const std::filesystem::path& base_dir = {});
Result<FakeReply> platform_reply_from_json(const Json& value, const std::filesystem::path& base_dir = {});

struct SeenRequest {
    std::string method;
    std::string path;                                         // as sent, not decoded
    std::string query;                                        // the raw text after "?", empty without one
    std::vector<std::pair<std::string, std::string>> params;  // decoded
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    std::string body;

    [[nodiscard]] std::optional<std::string> header(const std::string& lower_name) const;
    [[nodiscard]] std::optional<std::string> param(const std::string& name) const;
    // The body parsed as JSON (null when it is not JSON).
    [[nodiscard]] Json json() const;
    [[nodiscard]] Json to_json() const; // the log line's object
};

class FakePlatform {
public:
    // Listens on 127.0.0.1:`port` (0: any free port); throws if it cannot listen.
    explicit FakePlatform(int port = 0);
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    [[nodiscard]] int port() const;
    [[nodiscard]] std::string base_url() const; // "http://127.0.0.1:PORT"

    // Sets (or replaces) the replies of one route.
    void route(std::string method, std::string path, std::vector<FakeReply> replies);
    void route(std::string method, std::string path, FakeReply reply);
    void set_script(FakePlatformScript script); // replaces every route
    // Appends every later request to `file` as one JSON line.
    void log_to(std::filesystem::path file);

    [[nodiscard]] std::vector<SeenRequest> requests() const;
    [[nodiscard]] size_t request_count() const;
    // Waits until at least `count` requests were seen; false when `timeout` passed first.
    bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;

    // Stops listening and wakes every delayed reply; the destructor calls it.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tavrin::testing
