// Streamable HTTP answers that SDK servers do not give but real ones do: bodies on the
// answer to a notification, errors without an id, redirects, and event streams the
// server ends for the client to resume. The server is an in-process fake on 127.0.0.1.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "config/records.hpp"
#include "mcp/client.hpp"
#include "mcp/texts.hpp"
#include "mcp_test_support.hpp"

namespace {

using namespace tavrin;
using namespace tavrin::mcp;
using namespace std::chrono_literals;

// Runs `connect_mcp_server` and `call_mcp_tool` over real loopback connections against a scripted
// server, then checks the outcome and, in many tests, the requests that arrived. Each `FakeMcp`
// has its own port and listening thread; it records a request as a `Seen` before it answers with a
// redirect, a handler the test installed or a default. One mutex guards the handlers and the
// record, since tests and server threads both use them. A test installs its handlers before the
// client call that needs them, and those handlers often capture the test's locals by reference, so
// the locals must live until the call is over.
struct Seen {
    std::string http; // POST, GET, DELETE
    std::string path;
    std::string rpc; // the JSON-RPC method of a POST; "" for other requests
    std::string body;
    std::map<std::string, std::string> headers; // lower-case names
};

// One MCP endpoint. Every JSON-RPC method has a default answer (initialize with a
// session id, notifications 202, one tool, a text result); a test replaces the ones it
// is about. Paths given to redirect() answer every request with that redirect.
class FakeMcp {
public:
    using Handler = std::function<void(const Json& body, httplib::Response& res)>;
    using GetHandler = std::function<void(const httplib::Request& req, httplib::Response& res)>;

    // The port is bound before the thread starts, so `url` and `port` are valid and constant once
    // the constructor returns. The wait for `is_running` keeps a test from connecting, or the
    // destructor from stopping the server, before it listens.
    FakeMcp()
    {
        // The pattern matches every path, so /mcp, /mcp/ and the redirecting paths all end up in
        // `handle`, which tells them apart itself.
        auto any = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        m_server.Post(R"(/.*)", any);
        m_server.Get(R"(/.*)", any);
        m_server.Delete(R"(/.*)", any);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(1ms);
    }
    // The order matters: the flag is set under the mutex so that a held stream cannot miss it
    // between its check and its sleep, the notification then ends those streams, and only after
    // that is the server stopped. The join comes last because the thread uses members that are
    // destroyed afterwards.
    ~FakeMcp()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_server.stop();
        m_thread.join();
    }

    void on(const std::string& method, Handler h)
    {
        std::lock_guard lock(m_mutex);
        // Assignment, not insertion: a second call for the same method replaces the earlier
        // handler.
        m_handlers[method] = std::move(h);
    }
    // One handler serves GET on every path that has no redirect. Without it a GET gets 405.
    void on_get(GetHandler h)
    {
        std::lock_guard lock(m_mutex);
        m_get = std::move(h);
    }
    // The path is matched exactly: a redirect for "/mcp" does not catch "/mcp/", so the target of
    // a redirect can be answered normally.
    void redirect(const std::string& path, int status, std::string location)
    {
        std::lock_guard lock(m_mutex);
        m_redirects[path] = {status, std::move(location)};
    }

    std::string url(const std::string& path = "/mcp") const
    {
        return fmt::format("http://127.0.0.1:{}{}", m_port, path);
    }
    int port() const { return m_port; }

    // Returns a copy made under the lock, so a test can walk the list while server threads may
    // still add to it.
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    // An event stream that sends `events` and then stays open until the client leaves.
    void hold_stream(httplib::Response& res, std::string events)
    {
        // httplib calls the provider again and again after the handler has returned, so `events`
        // is held by value and `sent` lives in the mutable lambda. The first call writes the
        // events, later ones only wait.
        res.set_chunked_content_provider("text/event-stream",
                                         [this, events, sent = false](size_t, httplib::DataSink& sink) mutable {
            if (!sent) {
                sent = true;
                return sink.write(events.data(), events.size());
            }
            // Sleeps in slices of 50 ms so that a client that left is noticed through
            // `is_writable`, while the destructor can wake it sooner. Returning false ends the
            // stream.
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, 50ms, [this] { return m_stopping; });
            return !m_stopping && sink.is_writable();
        });
    }

    static void json(httplib::Response& res, const Json& body) { res.set_content(dump_json(body), "application/json"); }
    // The answer takes over the request's id, by which the client matches it. `request` therefore
    // has to hold an id; nothing else of it is read.
    static Json result(const Json& request, Json result)
    {
        return Json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", std::move(result)}};
    }

private:
    // Runs on httplib's threads, possibly for several requests at once, so shared members are
    // touched only inside the locked block.
    void handle(const httplib::Request& req, httplib::Response& res)
    {
        Seen s{req.method, req.path, "", req.body, {}};
        // Only these headers are kept, under the lower-case names given here. A header that was
        // not sent leaves no entry, so a test can tell absent from empty.
        for (const char* name :
             {"authorization", "last-event-id", "mcp-session-id", "accept", "content-type", "x-token"})
            if (req.has_header(name))
                s.headers[name] = req.get_header_value(name);
        Json body;
        if (req.method == "POST") {
            // A body that does not parse is still recorded, with an empty `rpc`; with no handler
            // for that name it falls through to the 400 at the end.
            auto parsed = parse_json(req.body);
            if (parsed) {
                body = *parsed;
                if (body.contains("method"))
                    s.rpc = body["method"].get<std::string>();
            }
        }
        Handler handler;
        GetHandler get;
        std::optional<std::pair<int, std::string>> redirect;
        {
            // Handlers are copied out under the lock and called after it is released, so a slow
            // one blocks neither other requests nor `seen`. The request is recorded first, which
            // means a client that has its answer can count on it being in the list.
            std::lock_guard lock(m_mutex);
            m_seen.push_back(s);
            if (auto r = m_redirects.find(req.path); r != m_redirects.end())
                redirect = r->second;
            if (auto h = m_handlers.find(s.rpc); h != m_handlers.end())
                handler = h->second;
            get = m_get;
        }
        // Checked before the kind of request, so a redirected path redirects POST, GET and DELETE
        // alike, and no handler runs for it.
        if (redirect) {
            res.status = redirect->first;
            res.set_header("Location", redirect->second);
            return;
        }
        // The response is left as it is, which httplib sends as 200 with an empty body.
        if (req.method == "DELETE")
            return;
        if (req.method == "GET") {
            if (get)
                get(req, res);
            else
                res.status = 405;
            return;
        }
        // An installed handler replaces the default completely: for initialize it has to set the
        // session header itself if the test wants a session.
        if (handler) {
            handler(body, res);
            return;
        }
        if (s.rpc == "initialize") {
            // The client is expected to send this id back on its later requests, which is how
            // tests recognise the session.
            res.set_header("Mcp-Session-Id", "fake-session");
            // The revision comes from the shared constant, so the fake keeps agreeing with the
            // client when that constant changes.
            json(res, result(body, {{"protocolVersion", texts::protocol_revision},
                                    {"capabilities", {{"tools", Json::object()}}},
                                    {"serverInfo", {{"name", "fake"}, {"version", "1"}}}}));
        } else if (s.rpc.starts_with("notifications/")) {
            res.status = 202;
        } else if (s.rpc == "tools/list") {
            json(res,
                 result(body, {{"tools", Json::array({Json{{"name", "t"}, {"inputSchema", {{"type", "object"}}}}})}}));
        } else if (s.rpc == "tools/call") {
            json(res, result(body, {{"content", Json::array({Json{{"type", "text"}, {"text", "called"}}})}}));
        } else {
            res.status = 400;
        }
    }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    // Guards `m_stopping`, the handlers, the redirects and the record. It is mutable so that the
    // const `seen` can lock it. `m_port` needs no lock, as it is set before the thread starts.
    mutable std::mutex m_mutex;
    // Signalled once, by the destructor, for the streams waiting in `hold_stream`.
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::map<std::string, Handler> m_handlers;
    GetHandler m_get;
    std::map<std::string, std::pair<int, std::string>> m_redirects;
    std::vector<Seen> m_seen;
};

// Leaves the headers empty; tests about credentials add their own.
config::McpServerProfile profile_for(const std::string& url)
{
    config::McpServerProfile p;
    p.id = "fake";
    p.transport = "http";
    p.url = url;
    return p;
}

// Bounds far above what a busy machine needs; a case that waited them out would fail
// by its message, not by its time.
McpOptions bounds()
{
    McpOptions o;
    o.limits.connect = 60s;
    o.limits.call = 60s;
    o.limits.close = 10s;
    return o;
}

// Gives one line per request, leaving out an empty method: a call becomes "POST /mcp tools/call",
// the end of a session "DELETE /mcp".
std::vector<std::string> requests(const FakeMcp& fake)
{
    std::vector<std::string> out;
    for (const auto& s : fake.seen())
        out.push_back(s.http + " " + s.path + (s.rpc.empty() ? "" : " " + s.rpc));
    return out;
}

TEST(FakeHttp, TheAnswerToANotificationIsNeverRead)
{
    struct Case {
        const char* what;
        int status;
        const char* body;
        const char* type;
    };
    // None of these bodies is a complete JSON-RPC answer, so a client that tried to use one as an
    // answer would have nothing to match to a request.
    const std::vector<Case> cases{
        {"202 with a text", 202, "Accepted", "text/plain"},
        {"200 with an empty object", 200, "{}", "application/json"},
        {"200 with a result without id", 200, R"({"jsonrpc":"2.0","result":{}})", "application/json"},
        {"200 with an event stream", 200, "data: not json\n\n", "text/event-stream"},
        {"204", 204, "", ""},
    };
    for (const auto& c : cases) {
        FakeMcp fake;
        fake.on("notifications/initialized", [&](const Json&, httplib::Response& res) {
            res.status = c.status;
            // An empty type means no body is set at all, which is what the 204 case needs.
            if (*c.type)
                res.set_content(c.body, c.type);
        });
        // Listing and calling each open a session of their own, so the odd answer is met twice per
        // case, once on each path through the client.
        auto tools = connect_mcp_server(profile_for(fake.url()), bounds());
        ASSERT_TRUE(tools) << c.what << ": " << tools.error().message;
        EXPECT_EQ(tools->size(), 1u) << c.what;
        EXPECT_EQ(call_mcp_tool(profile_for(fake.url()), "t", Json(), bounds()), (McpCallOutcome{true, "called"}))
            << c.what;
    }

    // A refusal is still a failure.
    FakeMcp refusing;
    refusing.on("notifications/initialized", [](const Json&, httplib::Response& res) {
        res.status = 400;
        res.set_content("no", "text/plain");
    });
    auto refused = connect_mcp_server(profile_for(refusing.url()), bounds());
    ASSERT_FALSE(refused);
    // Unlike the answer to an accepted notification, the body of a refusal is read: its text "no"
    // follows the status in the message.
    EXPECT_NE(refused.error().message.find("HTTP status 400: no"), std::string::npos) << refused.error().message;
}

TEST(FakeHttp, AnErrorWithoutAnIdAnswersTheOutstandingRequest)
{
    // -32700 is JSON-RPC's code for a parse error. A server that could not read the request does
    // not know its id and sends null, so the client cannot match by id and has to give the error
    // to the one request it is waiting on.
    const Json error = Json{{"jsonrpc", "2.0"},
                            {"id", nullptr},
                            {"error", {{"code", -32700}, {"message", "Parse error: the request could not be read"}}}};
    const std::string expected = "server error -32700: Parse error: the request could not be read";
    for (bool stream : {false, true}) {
        FakeMcp fake;
        // The same handler first answers tools/call and then tools/list, so a single error object
        // checks both entry points.
        auto answer = [&](const Json&, httplib::Response& res) {
            if (stream) // and the stream stays open: only the error can end the wait
                fake.hold_stream(res, "event: message\ndata: " + dump_json(error) + "\n\n");
            else
                FakeMcp::json(res, error);
        };
        fake.on("tools/call", answer);
        EXPECT_EQ(call_mcp_tool(profile_for(fake.url()), "t", Json(), bounds()),
                  (McpCallOutcome{false, "tools/call 失败: " + expected}))
            << (stream ? "event stream" : "JSON body");
        fake.on("tools/list", answer);
        auto listed = connect_mcp_server(profile_for(fake.url()), bounds());
        ASSERT_FALSE(listed);
        // Once the handshake is done, a failure is named after the method that failed, not
        // reported as a failed connection.
        EXPECT_EQ(listed.error().message, "tools/list 失败: " + expected);
    }
}

// Answers as servers without an SDK write them, in a JSON body or an event stream, are
// read as the servers' own clients read them.
TEST(FakeHttp, AnswersAreReadAsPeersOwnClientsReadThem)
{
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        // Builds the answer as text with the id put in, because a serializer would not write a
        // member twice or half of a surrogate pair.
        std::function<std::string(const std::string& id)> answer;
        std::string text;
    };
    const std::vector<Case> cases{
        {"a pair cut after its high half",
         [](const std::string& id) {
        // The raw string needs the delimiter j because its text holds `)"` after "emoji", which
        // would end a plain raw string. The escape goes out as six characters, a high surrogate
        // without its low half, and is expected back as one U+FFFD.
        return R"j({"result":{"content":[{"type":"text","text":"ab\ud83d (cut emoji)"}]},"jsonrpc":"2.0","id":)j" + id +
               "}";
         },
         "ab" + fffd + " (cut emoji)"},
        {"a byte that is no UTF-8",
         [](const std::string& id) {
        // Escapes have no meaning in a raw string, so the byte FF is joined on from an ordinary
        // literal between the two raw ones.
        return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[{"type":"text","text":"ok)" + "\xFF" +
               R"("}]}})";
         },
         "ok" + fffd},
        {"a member written twice",
         [](const std::string& id) {
        // Both results are well formed and differ only in their text, so the outcome shows that
        // the later member wins.
        return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[{"type":"text","text":"first"}]},)" +
               R"("result":{"content":[{"type":"text","text":"last"}]}})";
         },
         "last"},
        };
    for (const auto& c : cases) {
        for (bool stream : {false, true}) {
            FakeMcp fake;
            fake.on("tools/call", [&](const Json& body, httplib::Response& res) {
                // The id is written back in its JSON form, so it would also be right if it were a
                // string with quotes.
                std::string answer = c.answer(dump_json(body["id"]));
                // The answer contains no line break, so a single data line carries all of it.
                if (stream)
                    res.set_content("event: message\ndata: " + answer + "\n\n", "text/event-stream");
                else
                    res.set_content(answer, "application/json");
            });
            EXPECT_EQ(call_mcp_tool(profile_for(fake.url()), "t", Json(), bounds()), (McpCallOutcome{true, c.text}))
                << c.what << (stream ? " in an event stream" : " in a JSON body");
        }
    }
}

// A server that forgot the session answers 404 to whatever names it, the notification
// that ends the handshake included: the client starts a new session, once.
TEST(FakeHttp, A404ToTheInitializedNotificationStartsANewSession)
{
    // The first round forgets only the first session, the second forgets each one, which shows
    // that the new attempt is made once and not in a loop.
    for (bool always : {false, true}) {
        FakeMcp fake;
        int handshakes = 0;
        fake.on("initialize", [&](const Json& body, httplib::Response& res) {
            // Numbering the sessions lets the record show which one each later request belongs to.
            res.set_header("Mcp-Session-Id", fmt::format("session-{}", ++handshakes));
            FakeMcp::json(res, FakeMcp::result(body, {{"protocolVersion", texts::protocol_revision},
                                                      {"capabilities", {{"tools", Json::object()}}},
                                                      {"serverInfo", {{"name", "fake"}, {"version", "1"}}}}));
        });
        fake.on("notifications/initialized", [&](const Json&, httplib::Response& res) {
            // `handshakes` was raised by the initialize just before, so with `always` false
            // session-1 gets 404 and session-2 gets 202.
            res.status = always || handshakes == 1 ? 404 : 202;
            if (res.status == 404)
                res.set_content("Session not found", "text/plain");
        });
        auto listed = connect_mcp_server(profile_for(fake.url()), bounds());
        std::vector<std::string> seen;
        // A request without a session id shows "-". DELETE has no method name, hence the two
        // spaces in "DELETE  session-2" below.
        for (const auto& s : fake.seen())
            seen.push_back(s.http + " " + s.rpc + " " +
                           (s.headers.contains("mcp-session-id") ? s.headers.at("mcp-session-id") : "-"));
        if (always) {
            ASSERT_FALSE(listed);
            EXPECT_EQ(listed.error().message, fmt::format(fmt::runtime(texts::http_connect_failed), "HTTP",
                                                          "HTTP status 404: Session not found"));
            // Two handshakes and nothing more: no third attempt, and no DELETE for sessions the
            // server says it does not know.
            EXPECT_EQ(seen,
                      (std::vector<std::string>{"POST initialize -", "POST notifications/initialized session-1",
                                                "POST initialize -", "POST notifications/initialized session-2"}));
            continue;
        }
        ASSERT_TRUE(listed) << listed.error().message;
        EXPECT_EQ(listed->size(), 1u);
        // The second initialize carries no session id, since the old one is dead. Listing and
        // DELETE then name session-2 only; session-1 is not ended.
        EXPECT_EQ(seen, (std::vector<std::string>{"POST initialize -", "POST notifications/initialized session-1",
                                                  "POST initialize -", "POST notifications/initialized session-2",
                                                  "POST tools/list session-2", "DELETE  session-2"}));
    }
}

TEST(FakeHttp, RedirectsAreFollowedWithinTheOrigin)
{
    struct Case {
        int status;
        std::function<std::string(const FakeMcp&)> location;
    };
    // An absolute path, a path relative to /mcp and a full URL, all of which resolve to /mcp/ on
    // the same server. Statuses 307 and 308 require the method and body to be kept.
    const std::vector<Case> cases{
        {307, [](const FakeMcp&) { return std::string("/mcp/"); }},
        {308, [](const FakeMcp&) { return std::string("mcp/"); }},
        {307, [](const FakeMcp& f) { return f.url("/mcp/"); }},
    };
    for (const auto& c : cases) {
        FakeMcp fake;
        fake.redirect("/mcp", c.status, c.location(fake));
        auto profile = profile_for(fake.url());
        profile.headers = {{"Authorization", "Bearer secret"}};
        auto tools = connect_mcp_server(profile, bounds());
        ASSERT_TRUE(tools) << c.status << ": " << tools.error().message;
        EXPECT_EQ(call_mcp_tool(profile, "t", Json{{"a", 1}}, bounds()), (McpCallOutcome{true, "called"}));

        // Every message went to /mcp first and then, the same, to /mcp/.
        auto seen = fake.seen();
        // Each message leaves two records, so the count is even. One session of initialize,
        // initialized, one request and DELETE makes 4 messages, or 8 records, the least that must
        // be there.
        ASSERT_EQ(seen.size() % 2, 0u);
        ASSERT_GE(seen.size(), 8u);
        for (size_t i = 0; i < seen.size(); i += 2) {
            EXPECT_EQ(seen[i].path, "/mcp") << i;
            EXPECT_EQ(seen[i + 1].path, "/mcp/") << i;
            EXPECT_EQ(seen[i + 1].http, seen[i].http) << i;
            EXPECT_EQ(seen[i + 1].body, seen[i].body) << i;
            // Compares all the recorded headers at once, so the session id and content type have
            // to survive the redirect as well as the token.
            EXPECT_EQ(seen[i + 1].headers, seen[i].headers) << i;
            EXPECT_EQ(seen[i + 1].headers["authorization"], "Bearer secret") << i;
        }
        EXPECT_EQ(seen[1].rpc, "initialize");
        // The request that ends the session is redirected like the others and still has to arrive
        // with its session id.
        EXPECT_EQ(seen.back().http, "DELETE");
        EXPECT_EQ(seen.back().headers["mcp-session-id"], "fake-session");
    }
}

TEST(FakeHttp, RedirectsElsewhereOrInCirclesAreRefused)
{
    FakeMcp fake;
    FakeMcp other;
    fake.redirect("/host", 307, fmt::format("http://localhost:{}/mcp", fake.port()));
    // Here the host is the same and only the port differs, which is enough to make another origin.
    fake.redirect("/port", 308, other.url());
    fake.redirect("/circle", 307, "/circle");
    struct Case {
        std::string path;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"/host",
         fmt::format("the server redirected to another origin (http://localhost:{}/mcp); not followed", fake.port())},
        {"/port", fmt::format("the server redirected to another origin ({}); not followed", other.url())},
        {"/circle", "the server redirected more than 5 times"},
    };
    // The URL is filled in for each case below. The token is set so that following a redirect
    // elsewhere would carry it along.
    auto profile = profile_for("");
    profile.headers = {{"Authorization", "Bearer secret"}};
    for (const auto& c : cases) {
        profile.url = fake.url(c.path);
        auto listed = connect_mcp_server(profile, bounds());
        ASSERT_FALSE(listed) << c.path;
        EXPECT_EQ(listed.error().message, fmt::format(fmt::runtime(texts::http_connect_failed), "HTTP", c.detail));
    }
    // An empty record means that no request of any kind arrived, with or without the token.
    EXPECT_TRUE(other.seen().empty()) << "the token went to another origin";
}

TEST(FakeHttp, AnEventStreamTheServerEndsIsResumed)
{
    FakeMcp fake;
    // A GET carries no message, so the id of the call is kept here for the resumed stream to
    // answer.
    Json pending;
    fake.on("tools/call", [&](const Json& body, httplib::Response& res) {
        pending = body["id"];
        // A priming event with an id and a short delay, then the end of the stream.
        res.set_content("id: e1\nretry: 20\ndata: \n\n", "text/event-stream");
    });
    fake.on_get([&](const httplib::Request& req, httplib::Response& res) {
        // The first resumption moves the client from e1 to e2 without a result, so it has to
        // resume a second time and from the newer id.
        if (req.get_header_value("Last-Event-ID") == "e1") {
            // Still working: one more event with an id, and the stream ends again.
            res.set_content(": still working\nid: e2\n\n", "text/event-stream");
            return;
        }
        Json answer = Json{{"jsonrpc", "2.0"},
                           {"id", pending},
                           {"result", {{"content", Json::array({Json{{"type", "text"}, {"text", "resumed"}}})}}}};
        // The stream stays open after the result, so the answer itself has to end the call, not
        // the end of the stream.
        fake.hold_stream(res, "id: e3\nevent: message\ndata: " + dump_json(answer) + "\n\n");
    });
    EXPECT_EQ(call_mcp_tool(profile_for(fake.url()), "t", Json(), bounds()), (McpCallOutcome{true, "resumed"}));

    std::vector<std::string> ids;
    // `s` is a copy, so `operator[]` may be used on its headers; on a const element it would not
    // compile.
    for (auto s : fake.seen())
        if (s.http == "GET") {
            ids.push_back(s.headers["last-event-id"]);
            EXPECT_EQ(s.headers["mcp-session-id"], "fake-session");
            EXPECT_EQ(s.headers["accept"], "text/event-stream");
        }
    // e3 arrives together with the result, so nothing is resumed from it.
    EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(requests(fake).back(), "DELETE /mcp");
}

// Event streams framed as the HTML standard frames them: CR, LF and CRLF end lines, a
// byte-order mark may open the stream, and an event's id counts once it is dispatched.
TEST(FakeHttp, EventStreamsAreFramedAsTheStandardSays)
{
    struct Case {
        const char* what;
        std::function<std::string(const std::string& answer)> body;
    };
    // In the CR CR LF case the first CR ends the name line and CR LF is a blank line. That event
    // has no data, so nothing is dispatched and the name is reset; the data that follows is an
    // event of the default type. With "\n\r" the body ends on the CR, which has to count as a
    // blank line though no LF comes after it.
    const std::vector<Case> cases{
        {"lines ended by CR alone", [](const std::string& a) { return "event: message\rdata: " + a + "\r\r"; }},
        {"CR, CRLF and LF mixed", [](const std::string& a) { return ": hi\r\nevent: message\rdata: " + a + "\n\r\n"; }},
        {"a byte-order mark first",
         [](const std::string& a) {
        // The literal is split because `\xBF` would otherwise read the d of "data" as another hex
        // digit.
        return "\xEF\xBB\xBF"
               "data: " +
               a + "\n\n";
         }},
        {"a blank line that is a lone CR", [](const std::string& a) { return "data: " + a + "\n\r"; }},
        {"an event name ended by CR CR LF",
         [](const std::string& a) { return "event: message\r\r\ndata: " + a + "\r\n\r\n"; }},
        {"an id ended by CR", [](const std::string& a) { return "id: 1\rdata: " + a + "\r\r"; }},
        };
    for (const auto& c : cases) {
        FakeMcp fake;
        fake.on("tools/call", [&](const Json& body, httplib::Response& res) {
            Json answer =
                FakeMcp::result(body, {{"content", Json::array({Json{{"type", "text"}, {"text", "framed"}}})}});
            res.set_content(c.body(dump_json(answer)), "text/event-stream");
        });
        EXPECT_EQ(call_mcp_tool(profile_for(fake.url()), "t", Json(), bounds()), (McpCallOutcome{true, "framed"}))
            << c.what;
    }
}

// The id a resumption names is the one of the last event dispatched: an id line that no
// blank line follows is not, and an empty id leaves nothing to resume from.
TEST(FakeHttp, TheResumedIdIsTheLastDispatchedOne)
{
    struct Case {
        const char* what;
        const char* first;                     // the answer to the call, which ends the stream without the result
        std::vector<std::string> resumed_from; // Last-Event-ID of each GET
        std::string outcome;
    };
    // In the first case e2 has no blank line after it, so e1 is still the id to resume from. In
    // the last the empty id is dispatched and clears e1, so no GET is expected and the call fails.
    const std::vector<Case> cases{
        {"an id line no blank line follows", "id: e1\nretry: 10\n\nid: e2\n", {"e1"}, "resumed"},
        {"an id ended by CR", "id: e1\rretry: 10\r\r", {"e1"}, "resumed"},
        {"an empty id clears it",
         "id: e1\nretry: 10\n\nid:\n\n",
         {},
         "tools/call 失败: the event stream ended without a response"},
    };
    for (const auto& c : cases) {
        FakeMcp fake;
        Json pending;
        fake.on("tools/call", [&](const Json& body, httplib::Response& res) {
            pending = body["id"];
            res.set_content(c.first, "text/event-stream");
        });
        fake.on_get([&](const httplib::Request&, httplib::Response& res) {
            // `result` reads only the id of the request it answers, so an object with just that is
            // enough.
            Json answer = FakeMcp::result(Json{{"id", pending}},
                                          {{"content", Json::array({Json{{"type", "text"}, {"text", "resumed"}}})}});
            res.set_content("data: " + dump_json(answer) + "\n\n", "text/event-stream");
        });
        auto outcome = call_mcp_tool(profile_for(fake.url()), "t", Json(), bounds());
        // The text "resumed" serves as the mark of success and as the expected output; any other
        // text is the expected error.
        EXPECT_EQ(outcome, (McpCallOutcome{c.outcome == "resumed", c.outcome})) << c.what;
        std::vector<std::string> ids;
        for (auto s : fake.seen())
            if (s.http == "GET")
                ids.push_back(s.headers.contains("last-event-id") ? s.headers["last-event-id"] : "(none)");
        EXPECT_EQ(ids, c.resumed_from) << c.what;
    }
}

// A stream cut by the network after it gave an event id is resumed as one the server
// ended: the body broken off without its last chunk, or short of its declared length.
TEST(FakeHttp, AStreamCutAfterAnEventIdIsResumed)
{
    enum class Cut { without_last_chunk, short_of_its_length };
    // Writes `events`, then half of `rest`, then breaks the body off.
    auto cut_stream = [](httplib::Response& res, Cut how, std::string events, std::string rest) {
        // `events` goes out whole. Half of `rest` breaks off inside the answer, before its blank
        // line, so no result can be dispatched from this part.
        std::string sent = events + rest.substr(0, rest.size() / 2);
        if (how == Cut::without_last_chunk) {
            // Returning false makes httplib drop the connection without the closing chunk, so the
            // client sees a broken body, not an ended one.
            res.set_chunked_content_provider("text/event-stream", [sent](size_t, httplib::DataSink& sink) {
                sink.write(sent.data(), sent.size());
                return false;
            });
        } else {
            // Declares 100 bytes more than are sent. The first call has offset 0 and writes
            // everything; the next has the offset `sent.size()`, returns false and leaves the body
            // 100 bytes short.
            res.set_content_provider(sent.size() + 100, "text/event-stream",
                                     [sent](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0)
                    sink.write(sent.data(), sent.size());
                return offset == 0;
            });
        }
    };
    for (Cut how : {Cut::without_last_chunk, Cut::short_of_its_length}) {
        SCOPED_TRACE(how == Cut::without_last_chunk ? "without the last chunk" : "short of its length");
        FakeMcp fake;
        Json pending;
        // Builds the event when it is called, because `pending` is not known until the call has
        // arrived.
        auto answer = [&] {
            Json a = Json{{"jsonrpc", "2.0"},
                          {"id", pending},
                          {"result", {{"content", Json::array({Json{{"type", "text"}, {"text", "resumed"}}})}}}};
            return "event: message\ndata: " + dump_json(a) + "\n\n";
        };
        fake.on("tools/call", [&](const Json& body, httplib::Response& res) {
            // Has to come before `answer()`, which puts this id into the event.
            pending = body["id"];
            cut_stream(res, how, "id: ev1\nretry: 30\ndata: \n\n", answer());
        });
        fake.on_get([&](const httplib::Request& req, httplib::Response& res) {
            // The path is ev1, cut; ev2, cut; then a whole stream with ev3 and the result. A
            // client that kept asking from ev1 would be cut every time.
            if (req.get_header_value("Last-Event-ID") == "ev1") // cut again, after a new id
                cut_stream(res, how, "id: ev2\n\n", answer());
            else
                res.set_content("id: ev3\n" + answer(), "text/event-stream");
        });
        EXPECT_EQ(call_mcp_tool(profile_for(fake.url()), "t", Json(), bounds()), (McpCallOutcome{true, "resumed"}));
        std::vector<std::string> ids;
        for (auto s : fake.seen())
            if (s.http == "GET")
                ids.push_back(s.headers["last-event-id"]);
        EXPECT_EQ(ids, (std::vector<std::string>{"ev1", "ev2"}));

        // Without an event id there is nothing to resume: the cut is the answer.
        FakeMcp plain;
        // The stream starts with a comment and has no id line, so the broken body must be reported
        // as a failure and no GET may follow.
        plain.on("tools/call",
                 [&](const Json&, httplib::Response& res) { cut_stream(res, how, ": hi\n\n", answer()); });
        auto outcome = call_mcp_tool(profile_for(plain.url()), "t", Json(), bounds());
        EXPECT_FALSE(outcome.success);
        EXPECT_TRUE(outcome.output.starts_with("tools/call 失败: ")) << outcome.output;
        for (auto s : plain.seen())
            EXPECT_NE(s.http, "GET");
    }
}

// A call that runs out of time on a stream with an id is not resumed.
TEST(FakeHttp, AStreamThatOutlivesTheCallIsNotResumed)
{
    FakeMcp fake;
    // The stream hands out an id and then stays silent, so the client could resume but has no time
    // left to do so.
    fake.on("tools/call", [&](const Json&, httplib::Response& res) { fake.hold_stream(res, "id: ev1\ndata: \n\n"); });
    auto options = bounds();
    options.limits.call = 300ms;
    EXPECT_EQ(call_mcp_tool(profile_for(fake.url()), "t", Json(), options),
              (McpCallOutcome{false, "tools/call 失败: no answer from the server within 300 ms"}));
    for (auto s : fake.seen())
        EXPECT_NE(s.http, "GET");
}

TEST(FakeHttp, AResumptionThatBringsNothingEndsTheCall)
{
    struct Case {
        const char* what;
        int status;
        const char* body;
        size_t gets;
        std::string detail;
    };
    // Streams that open but bring nothing are asked for 3 times before the client gives up, while
    // a refusal by status ends it after 1. With an empty body the detail stops at the status;
    // otherwise the text follows it, as in "HTTP status 404: gone".
    const std::vector<Case> cases{
        {"empty streams", 200, ": nothing\n\n", 3, "the resumed event stream ended without a response"},
        {"no stream to resume", 405, "", 1, "HTTP status 405"},
        // The server has forgotten the session: asking again is no use.
        {"not found", 404, "gone", 1, "HTTP status 404: gone"},
    };
    for (const auto& c : cases) {
        FakeMcp fake;
        fake.on("tools/call", [](const Json&, httplib::Response& res) {
            // The id makes a resumption possible, and the retry of 10 ms keeps the waits between
            // attempts short.
            res.set_content("id: 1\nretry: 10\n\n", "text/event-stream");
        });
        // The 200 answer holds only a comment, so no event and no new id arrive, and each attempt
        // starts again from id 1.
        fake.on_get([&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            if (c.status == 200)
                res.set_content(c.body, "text/event-stream");
            else if (*c.body)
                res.set_content(c.body, "text/plain");
        });
        auto outcome = call_mcp_tool(profile_for(fake.url()), "t", Json(), bounds());
        EXPECT_EQ(outcome,
                  (McpCallOutcome{false, "tools/call 失败: the event stream ended without a response and could "
                                         "not be resumed: " +
                                             c.detail}))
            << c.what;
        size_t gets = 0;
        // The comparison adds 1 for a GET and 0 for anything else.
        for (const auto& s : fake.seen())
            gets += s.http == "GET";
        EXPECT_EQ(gets, c.gets) << c.what;
    }

    // A stream that ends without an id cannot be resumed: the call fails at once.
    FakeMcp plain;
    plain.on("tools/call",
             [](const Json&, httplib::Response& res) { res.set_content(": bye\n\n", "text/event-stream"); });
    // The message lacks "and could not be resumed", which appears only where a resumption was
    // tried.
    EXPECT_EQ(call_mcp_tool(profile_for(plain.url()), "t", Json(), bounds()),
              (McpCallOutcome{false, "tools/call 失败: the event stream ended without a response"}));
}

} // namespace
