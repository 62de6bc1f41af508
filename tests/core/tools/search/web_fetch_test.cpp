/*
 * Runs web_fetch_with against servers on the loopback address and compares the text it returns.
 * One Peer, shared by the whole WebFetch suite, serves ordinary, redirecting and slow routes,
 * while a RawPeer is started for each response whose head has to reach the client unaltered. Tests
 * go through fetch(), which reports an error result as a test failure and hands on the tool's own
 * result. A reply of any status tried here counts as success; refused URLs and broken transfers
 * come back with success false and a message prefix that tells how far the request got.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/loopback.hpp"
#include "tools/registry/arms.hpp"
#include "tools/search/web_fetch.hpp"

using namespace tavrin;
using namespace tavrin::tools;
using namespace std::chrono_literals;

namespace {

// An HTTP peer on 127.0.0.1 with the responses the cases need.
class Peer {
public:
    // Routes are registered before the port is bound and the thread starts, and the constructor
    // returns only once the server is running, so a url() taken from a finished Peer can be
    // requested at once.
    Peer()
    {
        m_server.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain; charset=utf-8");
        });
        m_server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>nope</html>", "text/html");
        });
        m_server.Get("/error", [](const httplib::Request&, httplib::Response& res) {
            // 599 has no standard phrase, so the status line has to fall back to "<unknown status
            // code>".
            res.status = 599;
            res.set_content("odd", "text/plain");
        });
        m_server.Get("/badtype", [](const httplib::Request&, httplib::Response& res) {
            // C3 A4 is one non-ASCII letter in UTF-8. The case using this route expects the whole
            // type to be shown as "unknown", not just the odd bytes.
            res.set_content("x", "text/pl\xC3\xA4in");
        });
        // The size parameter is required, since its text goes straight to stoul. The tail arrives
        // percent-decoded: size=499999 with tail=%E4%B8%AD gives 499999 + 3 = 500002 bytes.
        m_server.Get("/body", [](const httplib::Request& req, httplib::Response& res) {
            auto size = std::stoul(req.get_param_value("size"));
            std::string body(size, 'a');
            if (req.has_param("tail"))
                body += req.get_param_value("tail");
            res.set_content(body, "text/plain");
        });
        m_server.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
            std::string out;
            // Echoing only these names keeps varying headers such as Host, which holds the port,
            // out of the compared text. The "X-" test is case-sensitive, so a client that sent
            // names in lower case would get nothing back.
            for (const auto& [name, value] : req.headers)
                if (name.starts_with("X-") || name == "User-Agent")
                    out += name + "=" + value + "\n";
            res.set_content(out, "text/plain");
        });
        m_server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/plain"); });
        // Each reply points back to the same route, so the request can end only when the client
        // gives up following.
        m_server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        // Nothing is sent during the pause, not even the head, so a client with a limit below 3 s
        // runs out of time while still waiting for the status line.
        m_server.Get("/slow-head", [this](const httplib::Request&, httplib::Response& res) {
            pause(3s);
            res.set_content("late", "text/plain");
        });
        m_server.Get("/slow-body", [this](const httplib::Request&, httplib::Response& res) {
            // The provider never signals the end, so the body has no end of its own. A byte about
            // every 200 ms keeps single reads succeeding; only a limit on the transfer as a whole
            // can stop it. Returning false makes the library give up the response.
            res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                if (!pause(200ms))
                    return false;
                return sink.write("x", 1);
            });
        });
        // Binding happens on the constructing thread, so m_port is set before the server thread or
        // a test can use it.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop() before the loop runs would be lost and the join would never return.
        while (!m_server.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~Peer()
    {
        // Set before stop(), so that a handler inside pause() gives up within about 10 ms.
        // Otherwise the join could wait for the rest of a 3 s pause.
        m_stopping = true;
        m_server.stop();
        m_thread.join();
    }
    // The path follows the port directly, so it must begin with a slash.
    std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", m_port, path); }

private:
    // Sleeps unless the peer is shutting down; false when it is.
    bool pause(std::chrono::milliseconds d)
    {
        // The wait is cut into 10 ms slices so that a shutdown is noticed early, and uses the
        // steady clock so that a change of the system time can't stretch it.
        auto until = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < until) {
            if (m_stopping)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        // Asked once more because the flag may have been set during the last slice.
        return !m_stopping;
    }

    httplib::Server m_server;
    int m_port = 0;
    // Written by the thread that destroys the peer and read by the server's handler threads, hence
    // atomic.
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// Answers every connection with one fixed response, byte for byte (for heads the
// HTTP library would tidy up).
class RawPeer {
public:
    // The socket is listening before the thread starts, so a client that connects at once waits in
    // the backlog instead of being refused.
    explicit RawPeer(std::string response) : m_response(std::move(response))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the system choose a free one; getsockname below reads
        // back which one it was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        ::listen(m_fd, 8);
        m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~RawPeer()
    {
        // The thread has to be over before the socket is closed, because serve() polls m_fd until
        // it returns. Left to the member's own destructor, the join would come after the close.
        m_thread.request_stop();
        m_thread.join();
        ::close(m_fd);
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/", m_port); }

private:
    // Handles one connection at a time on the peer's thread, until a stop is requested.
    void serve(std::stop_token stop)
    {
        while (!stop.stop_requested()) {
            pollfd p{m_fd, POLLIN, 0};
            // A timeout and an error both lead back to the stop check, so shutdown waits about 50
            // ms at most when no client is connected.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int conn = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0)
                continue;
            // The request is read up to the blank line before answering, as closing a socket with
            // unread input can reset the connection and cost the client the response. The search
            // runs over all text so far because the blank line may be split between two reads.
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto n = ::read(conn, buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            [[maybe_unused]] auto w = ::write(conn, m_response.data(), m_response.size());
            ::close(conn);
        }
    }

    std::string m_response;
    int m_fd = -1;
    int m_port = 0;
    std::jthread m_thread;
};

} // namespace

// The peer is built once before the first test and destroyed after the last. Its handlers keep
// nothing between requests, so the tests don't depend on their order.
class WebFetch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer = std::make_unique<Peer>(); }
    static void TearDownTestSuite() { peer.reset(); }
    static inline std::unique_ptr<Peer> peer;

    // An error result fails the test with its message and yields a default ToolResult, so the
    // caller's checks still run without reading a missing value. EXPECT is used because ASSERT
    // can't appear in a function that returns something. A failure reported by the tool itself
    // passes through with success false.
    ToolResult fetch(Json args, std::chrono::milliseconds limit = 15s)
    {
        auto r = web_fetch_with(args, WebFetchSettings{limit});
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? *r : ToolResult{};
    }
};

// Pins the layout of the output: status line, type line, an empty line, then the body. A followed
// redirect shows only the final reply.
TEST_F(WebFetch, StatusTypeAndBody)
{
    struct Case {
        std::string path;
        std::string output;
    };
    const Case cases[] = {
        {"/plain", "Status: 200 OK\nContent-Type: text/plain; charset=utf-8\n\nhello"},
        // Every status is a result; the first line tells which.
        {"/missing", "Status: 404 Not Found\nContent-Type: text/html\n\n<html>nope</html>"},
        {"/error", "Status: 599 <unknown status code>\nContent-Type: text/plain\n\nodd"},
        {"/badtype", "Status: 200 OK\nContent-Type: unknown\n\nx"},
        {"/redirect", "Status: 200 OK\nContent-Type: text/plain; charset=utf-8\n\nhello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = fetch({{"url", peer->url(c.path)}});
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.output, c.output);
        EXPECT_FALSE(r.metrics);
    }

    struct Raw {
        std::string response;
        std::string output;
    };
    // A missing type reads "unknown" but an empty one stays empty. The phrase comes from the
    // number, not from the server, so "200 Whatever" turns into "200 OK". In the last case D6 and
    // D0 each lack a valid continuation byte, which gives two replacement characters before the
    // "!".
    const Raw raw[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nraw",
         "Status: 200 OK\nContent-Type: unknown\n\nraw"},
        {"HTTP/1.1 200 OK\r\nContent-Type:\r\nContent-Length: 1\r\nConnection: close\r\n\r\ne",
         "Status: 200 OK\nContent-Type: \n\ne"},
        {"HTTP/1.1 200 Whatever\r\nContent-Type: a\tb\r\nContent-Length: 1\r\nConnection: close\r\n\r\nt",
         "Status: 200 OK\nContent-Type: a\tb\n\nt"},
        // The body is decoded as UTF-8 whatever the declared character set.
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=gbk\r\nContent-Length: 3\r\nConnection: close\r\n\r\n\xD6\xD0!",
         "Status: 200 OK\nContent-Type: text/plain; charset=gbk\n\n\xEF\xBF\xBD\xEF\xBF\xBD!"},
    };
    for (const auto& c : raw) {
        RawPeer p(c.response);
        auto r = fetch({{"url", p.url()}});
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.output, c.output);
    }
}

// The limit counts bytes of the body alone, and a body of exactly 500000 bytes gets no note.
TEST_F(WebFetch, BodyIsCutAt500000Bytes)
{
    const std::string head = "Status: 200 OK\nContent-Type: text/plain\n\n";
    auto exact = fetch({{"url", peer->url("/body?size=500000")}});
    EXPECT_EQ(exact.output, head + std::string(500000, 'a'));
    auto over = fetch({{"url", peer->url("/body?size=500001")}});
    EXPECT_EQ(over.output, head + std::string(500000, 'a') + "\n\n[... truncated at 500000 bytes, total 500001 bytes]");
    // The cut inside a three-byte character leaves one replacement character.
    auto split = fetch({{"url", peer->url("/body?size=499999&tail=%E4%B8%AD")}});
    // After 499999 letters there is room for one more byte, E4, the first of three. The total in
    // the note is the full length, 499999 + 3 = 500002.
    EXPECT_EQ(split.output,
              head + std::string(499999, 'a') + "\xEF\xBF\xBD\n\n[... truncated at 500000 bytes, total 500002 bytes]");
}

// Only string values are sent: the number 5 and the null are left out without an error.
TEST_F(WebFetch, RequestHeaders)
{
    auto r =
        fetch({{"url", peer->url("/headers")}, {"headers", {{"X-Text", "one"}, {"X-Number", 5}, {"X-Null", nullptr}}}});
    EXPECT_EQ(r.output,
              "Status: 200 OK\nContent-Type: text/plain\n\nUser-Agent=Tavrin/0.1 (Orbelwright Agent)\nX-Text=one\n");
    // A user agent of the caller's replaces the default one.
    auto ua = fetch({{"url", peer->url("/headers")}, {"headers", {{"User-Agent", "mine"}}}});
    EXPECT_EQ(ua.output, "Status: 200 OK\nContent-Type: text/plain\n\nUser-Agent=mine\n");
    // A "headers" value that is no object doesn't fail the call.
    auto ignored = fetch({{"url", peer->url("/headers")}, {"headers", "not an object"}});
    EXPECT_TRUE(ignored.success);

    // A space in a name, or a line break in a value that would begin a header of its own, must
    // fail the request.
    for (Json headers : {Json{{"Bad Name", "v"}}, Json{{"X-Split", "a\r\nX-Injected: b"}}}) {
        auto bad = fetch({{"url", peer->url("/headers")}, {"headers", headers}});
        EXPECT_FALSE(bad.success);
        EXPECT_TRUE(bad.output.starts_with("Request failed: ")) << bad.output;
    }
}

TEST_F(WebFetch, UrlChecksAndFailures)
{
    struct Case {
        std::string url;
        std::string prefix;
    };
    const Case cases[] = {
        {"ftp://127.0.0.1/x", "Only http:// and https:// URLs are supported."},
        {"HTTP://127.0.0.1/x", "Only http:// and https:// URLs are supported."},
        {"127.0.0.1/x", "Only http:// and https:// URLs are supported."},
        {"file:///etc/passwd", "Only http:// and https:// URLs are supported."},
        {"http://", "Request failed: "},
        {peer->url("/loop"), "Request failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = fetch({{"url", c.url}});
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.output.starts_with(c.prefix)) << r.output;
    }

    auto refused = fetch({{"url", fmt::format("http://127.0.0.1:{}/", tavrin::testing::unused_loopback_port())}});
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.output.starts_with("Request failed: ")) << refused.output;

    // A url that isn't a string counts as missing. This comes back as an error, not as a tool
    // result, so fetch() would report it as a test failure.
    auto missing = web_fetch_with({{"url", 42}}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Missing 'url' argument");
}

TEST_F(WebFetch, TimeLimitCoversHeadAndBody)
{
    // One clock covers both calls. Their limits add up to 1.2 s, and the 10 s bound leaves room
    // for a slow machine while still catching a call that ignores its limit.
    auto start = std::chrono::steady_clock::now();
    auto head = fetch({{"url", peer->url("/slow-head")}}, 500ms);
    EXPECT_FALSE(head.success);
    EXPECT_TRUE(head.output.starts_with("Request failed: ")) << head.output;

    // The head comes at once, the body trickles past the limit.
    auto body = fetch({{"url", peer->url("/slow-body")}}, 700ms);
    EXPECT_FALSE(body.success);
    EXPECT_TRUE(body.output.starts_with("Failed to read response body: ")) << body.output;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(HttpStatusText, StandardPhrases)
{
    EXPECT_EQ(http_status_text(200), "200 OK");
    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
    // 299 is in the success range but has no standard phrase, so the text can't be derived from
    // the range.
    EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}
