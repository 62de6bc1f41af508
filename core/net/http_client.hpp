#pragma once
// A small HTTP client over libcurl (TLS through OpenSSL with the system CA store).
// The body is handed to a sink chunk by chunk as the network delivers it, so a long
// streamed answer is never held whole. Any thread may call perform(); one client may
// run many requests at once (each request takes its own handle; finished handles and
// their open connections are kept for reuse).
//
// Redirects are followed only when a request asks for it (max_redirects > 0); a header
// named Authorization (or Cookie) then goes only to the origin of the first URL: a
// redirect to another scheme, host or port is followed without it.
//
// Failures come back as Error with a code from net::failure so callers can tell
// where a request broke: before a response head arrived (timeout, connect, send,
// other) or while its body was being read (body). A stop request aborts at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "net/http_fields.hpp"

namespace tavrin::net {

namespace failure {
inline constexpr int timeout = error_code::timed_out;   // any time-out, connect time-out included
inline constexpr int connect = 1001;                    // connecting, TLS handshake
inline constexpr int resolve = 1005;                    // the host name had no address
inline constexpr int send = 1002;                       // the exchange broke before a response head
inline constexpr int other = 1003;                      // bad URL, unsupported scheme, bad header
inline constexpr int body = 1004;                       // the body broke after the head arrived
inline constexpr int cancelled = error_code::cancelled; // the stop token fired
} // namespace failure

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Whole exchange, from sending to the end of the body; none = unbounded.
    std::optional<std::chrono::milliseconds> timeout;
    // 0: a 3xx answer is the response. Otherwise up to this many redirects are followed
    // (http and https only); the sink sees only the last response.
    int max_redirects = 0;
    // Ends the exchange as timed out when fewer than `bytes_per_second` moved on average
    // over `window`; none = no floor. For long downloads that must not hang on a stall.
    struct SpeedFloor {
        long bytes_per_second = 0;
        std::chrono::seconds window{0};
    };
    std::optional<SpeedFloor> min_speed;
};

struct ResponseHead {
    int status = 0;
    Headers headers; // names as the server wrote them

    // The first header of that name (ASCII case-insensitive).
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// Receives one response. on_head comes once, before any data; on_data returning
// false ends the transfer early, which perform() reports as success.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    virtual void on_head(const ResponseHead& head) { (void)head; }
    virtual bool on_data(std::string_view chunk) = 0;
};

struct ClientSettings {
    std::chrono::milliseconds connect_timeout{15000};
};

class HttpClient {
public:
    // Fails only when the HTTP library cannot be initialised.
    static Result<std::shared_ptr<HttpClient>> create(ClientSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Runs one request to its end (or to the sink's stop, or the stop token).
    Result<void> perform(const HttpRequest& request, ResponseSink& sink, std::stop_token stop = {});

    // Collects the whole body. Fails only when no response head arrived; a body that
    // broke afterwards is kept as far as it came, with the failure in body_error.
    struct Response {
        ResponseHead head;
        std::string body;
        std::optional<Error> body_error;
    };
    Result<Response> fetch(const HttpRequest& request, std::stop_token stop = {});

    struct Impl;

private:
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The failure kind for a curl result code; `head_received` tells whether a response
// head had arrived. Exposed for tests.
int failure_kind_for_curl_code(int curl_code, bool head_received);

} // namespace tavrin::net
