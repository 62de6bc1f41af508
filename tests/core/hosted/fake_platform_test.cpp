// The fake platform is shared by later tests (updates serve files from it): its script
// reader and body kinds are checked here through the real HTTP client.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_platform.hpp"
#include "net/http_client.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin;
using tavrin::testing::FakePlatform;
using tavrin::testing::FakeReply;

namespace {

// Sends one request through a new client. A failed exchange is recorded with EXPECT and yields an
// empty response, because gtest's ASSERT macros cannot be used in a function that returns a value.
net::HttpClient::Response fetch(const std::string& url, std::string method = "GET", std::string body = {})
{
    auto http = net::HttpClient::create();
    EXPECT_TRUE(http.has_value());
    net::HttpRequest r;
    r.method = std::move(method);
    r.url = url;
    r.body = std::move(body);
    r.timeout = std::chrono::seconds(20);
    auto got = (*http)->fetch(r);
    EXPECT_TRUE(got.has_value()) << url << ": " << (got ? "" : got.error().message);
    return got ? *got : net::HttpClient::Response{};
}

} // namespace

TEST(FakePlatform, PlaysAScriptRouteByRouteAndLogsEveryRequest)
{
    tavrin::testing::TempDir dir;
    std::string bytes;
    // Three MiB of repeating bytes: 0, 131, 6 and so on. As 131 is odd, all 256 values occur
    // before the pattern repeats, so text handling or a misplaced chunk would show.
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        bytes.push_back(static_cast<char>((i * 131) % 256));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the peer serves it.
    std::ofstream(dir / "package.bin", std::ios::binary) << bytes;
    // A route without a method answers GET, and body_file is looked up in the directory passed
    // along. The size of 3145728 bytes is no multiple of the chunk size 100000, so the file ends
    // in a short chunk of 45728. A {query:name} in a redirect is filled from the request, decoded.
    auto script = tavrin::testing::platform_script_from_json(*parse_json(R"({"routes": [
        {"path": "/seq", "replies": [{"json": {"n": 1}}, {"status": 503, "body": "busy", "headers": {"Retry-After": "2"}}]},
        {"method": "POST", "path": "/echo", "reply": {"status": 201, "body": "made", "content_type": "text/x-made"}},
        {"path": "/file", "reply": {"body_file": "package.bin", "chunk_size": 100000}},
        {"path": "/chunked", "reply": {"body": "abcdefghij", "chunked": true, "chunk_size": 3}},
        {"path": "/go", "reply": {"redirect": "/seq", "status": 307}},
        {"path": "/connect", "reply": {"redirect": "{query:callback}?token=ow_x&state={query:state}{query:none}"}}
    ]})"),
                                                             dir.path());
    ASSERT_TRUE(script.has_value()) << script.error().message;

    FakePlatform peer;
    peer.set_script(std::move(*script));
    peer.log_to(dir / "requests.jsonl");

    auto first = fetch(peer.base_url() + "/seq?a=1&b=x%20y");
    EXPECT_EQ(first.head.status, 200);
    EXPECT_EQ(first.body, R"({"n":1})");
    EXPECT_EQ(first.head.header("content-type"), "application/json");
    for (int i = 0; i < 2; ++i) { // the last reply repeats
        auto later = fetch(peer.base_url() + "/seq");
        EXPECT_EQ(later.head.status, 503);
        EXPECT_EQ(later.body, "busy");
        EXPECT_EQ(later.head.header("retry-after"), "2");
    }
    auto posted = fetch(peer.base_url() + "/echo", "POST", "payload");
    EXPECT_EQ(posted.head.status, 201);
    EXPECT_EQ(posted.head.header("content-type"), "text/x-made");
    auto file = fetch(peer.base_url() + "/file");
    EXPECT_EQ(file.head.header("content-type"), "application/octet-stream");
    // The length announced is that of the whole file, although the body is written in pieces.
    EXPECT_EQ(file.head.header("content-length"), std::to_string(bytes.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(file.body == bytes) << "file body differs, " << file.body.size() << " bytes";
    // Ten bytes in chunks of three go out as abc, def, ghi and j, and the client joins them again.
    auto chunked = fetch(peer.base_url() + "/chunked");
    EXPECT_EQ(chunked.body, "abcdefghij");
    EXPECT_EQ(chunked.head.header("transfer-encoding"), "chunked");
    // This fetch does not follow redirects, so the status and the Location can be checked as the
    // peer sent them.
    auto redirected = fetch(peer.base_url() + "/go");
    EXPECT_EQ(redirected.head.status, 307);
    EXPECT_EQ(redirected.head.header("location"), "/seq");
    auto unrouted = fetch(peer.base_url() + "/nowhere");
    EXPECT_EQ(unrouted.head.status, 404);
    EXPECT_EQ(unrouted.body, "fake-platform: no route for GET /nowhere");
    // A connect page: the Location is made of the request's own parameters.
    auto connect = fetch(peer.base_url() + "/connect?state=s%31&callback=http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
    EXPECT_EQ(connect.head.status, 302);
    EXPECT_EQ(connect.head.header("location"), "http://127.0.0.1:5/callback?token=ow_x&state=s1");

    auto seen = peer.requests();
    // Three for /seq and one for each of the six other paths. The request without a route is
    // recorded too.
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[0].path, "/seq");
    // The query is kept as it was sent, while param() decodes the value.
    EXPECT_EQ(seen[0].query, "a=1&b=x%20y");
    EXPECT_EQ(seen[0].param("b"), "x y");
    EXPECT_EQ(seen[3].body, "payload");

    // The peer is still running here, so its log lines must already have reached the file.
    std::ifstream log(dir / "requests.jsonl");
    std::vector<Json> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(*parse_json(line));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0]["method"], "GET");
    EXPECT_EQ(lines[0]["query"], "a=1&b=x%20y");
    // Parameters are logged as a list of pairs, decoded and in request order.
    EXPECT_EQ(dump_json(lines[0]["params"]), R"([["a","1"],["b","x y"]])");
    EXPECT_TRUE(lines[0]["headers"].contains("host"));
    EXPECT_EQ(lines[3]["body"], "payload");
}

TEST(FakePlatform, ScriptMistakesAreNamed)
{
    // Once a route's path is known to be good, mistakes in its reply list name the route. Mistakes
    // inside a reply name the field instead.
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", "a script is an object with a list \"routes\""},
        {R"({"routes": [{"path": "x", "reply": {}}]})", "a route has a \"path\" that starts with \"/\""},
        {R"({"routes": [{"path": "/x"}]})", "route GET /x has one of \"reply\" and \"replies\""},
        {R"({"routes": [{"path": "/x", "replies": []}]})", "route GET /x: \"replies\" is a non-empty list"},
        {R"({"routes": [{"path": "/x", "reply": {"body": "a", "json": 1}}]})",
         "a reply has at most one of \"json\", \"body\" and \"body_file\""},
        {R"({"routes": [{"path": "/x", "reply": {"status": "200"}}]})", "reply field \"status\" has the wrong type"},
        {R"({"routes": [{"path": "/x", "reply": {"delay_ms": -1}}]})", "reply field \"delay_ms\" is negative"},
    };
    for (const auto& [json, error] : cases) {
        auto got = tavrin::testing::platform_script_from_json(*parse_json(json));
        ASSERT_FALSE(got.has_value()) << json;
        EXPECT_EQ(got.error().message, error) << json;
    }
}

TEST(FakePlatform, SlowAndMissingBodies)
{
    FakePlatform peer;
    FakeReply slow = FakeReply::text(200, "0123456789");
    // Ten bytes make five chunks, and with 20 ms for each the body takes about 100 ms. The check
    // asks for 90, which four pauses would miss at 80.
    slow.chunk_size = 2;
    slow.chunk_delay = std::chrono::milliseconds(20);
    peer.route("GET", "/slow", slow);
    // A missing file does not stop the route from being set; it becomes a 500 when the path is
    // requested.
    peer.route("GET", "/gone", FakeReply::file("/nonexistent/package.bin"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(peer.base_url() + "/slow").body, "0123456789");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    auto gone = fetch(peer.base_url() + "/gone");
    EXPECT_EQ(gone.head.status, 500);
    EXPECT_EQ(gone.body, "fake-platform: cannot read /nonexistent/package.bin");
}
