/*
 * Drives the HTTP client against fake servers on loopback and checks both sides: what the caller
 * gets back and what the server received. Answers or routes are set up on the fake before a
 * request goes out. perform streams the head and the body chunks into a sink, while fetch returns
 * head and body together. A failure before the head is the error of fetch's result; a body that
 * breaks off later is reported in body_error, beside the head. The mapping from curl codes to
 * failure kinds is checked without a server.
 */
#include <gtest/gtest.h>

#include <thread>

#include <curl/curl.h>

#include "fake_llm.hpp"
#include "fake_platform.hpp"
#include "net/http_client.hpp"
#include "testing/loopback.hpp"

using namespace tavrin;
using namespace tavrin::net;
using tavrin::testing::FakeAnswer;
using tavrin::testing::FakeLlm;

namespace {

HttpRequest post(std::string url, std::string body = "{}")
{
    HttpRequest r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers = {{"Content-Type", "application/json"}, {"X-Test", "1"}};
    r.body = std::move(body);
    return r;
}

// EXPECT is used because the ASSERT macros return without a value and so do not compile in a
// function that returns one.
std::shared_ptr<HttpClient> client()
{
    auto c = HttpClient::create();
    EXPECT_TRUE(c.has_value());
    return *c;
}

} // namespace

TEST(HttpClient, DeliversHeadThenChunksAndSendsWhatItWasGiven)
{
    FakeLlm fake;
    fake.push(FakeAnswer::sse({"one", "two"}).split(5).header("retry-after", "3"));
    struct Sink final : ResponseSink {
        std::vector<std::string> order;
        std::string body;
        void on_head(const ResponseHead& head) override
        {
            // The fake set "retry-after" in lower case, so finding it as "Retry-After" shows that
            // the lookup ignores case.
            order.push_back(fmt::format("head {} {}", head.status, head.header("Retry-After").value_or("-")));
        }
        bool on_data(std::string_view chunk) override
        {
            // A run of chunks is recorded as one "data" entry, so the expected order does not
            // depend on how the body was cut. back() needs a non-empty vector, which holds because
            // the head comes first.
            if (order.back() != "data")
                order.push_back("data");
            body.append(chunk);
            return true;
        }
    } sink;
    auto c = client();
    ASSERT_TRUE(c->perform(post(fake.base_url() + "/chat/completions", "{\"a\":1}"), sink).has_value());
    EXPECT_EQ(sink.order, (std::vector<std::string>{"head 200 3", "data"}));
    EXPECT_EQ(sink.body, "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/chat/completions");
    EXPECT_EQ(seen[0].body, "{\"a\":1}");
    EXPECT_EQ(seen[0].header("x-test"), "1");
    // libcurl can add "Expect: 100-continue" to a POST and hold the body back for an interim
    // answer, so no such value may arrive.
    EXPECT_EQ(seen[0].header("expect"), "");

    // The handle (and its connection) is reused for the next request.
    fake.push(FakeAnswer::plain(404, "nope"));
    auto r = c->fetch(post(fake.base_url() + "/chat/completions"));
    ASSERT_TRUE(r.has_value());
    // An HTTP error status is still a successful fetch; callers have to look at head.status
    // themselves.
    EXPECT_EQ(r->head.status, 404);
    EXPECT_EQ(r->body, "nope");
    EXPECT_FALSE(r->body_error.has_value());
}

TEST(HttpClient, FailuresAreClassified)
{
    FakeLlm fake;
    auto c = client();

    auto refused = c->fetch(post(fmt::format("http://127.0.0.1:{}/x", tavrin::testing::unused_loopback_port())));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, failure::connect);

    auto bad_url = c->fetch(post("http://[::1"));
    ASSERT_FALSE(bad_url.has_value());
    EXPECT_EQ(bad_url.error().code, failure::other);
    // libcurl can support file URLs itself, so the client has to refuse the scheme or a fetch
    // could return a local file.
    auto bad_scheme = c->fetch(post("file:///etc/passwd"));
    ASSERT_FALSE(bad_scheme.has_value());
    EXPECT_EQ(bad_scheme.error().code, failure::other);

    auto injected = post(fake.base_url() + "/chat/completions");
    // Sent as it stands, the line break would end this value and turn X-Evil into a header of its
    // own.
    injected.headers.emplace_back("Authorization", "Bearer k\r\nX-Evil: 1");
    auto bad_header = c->fetch(injected);
    ASSERT_FALSE(bad_header.has_value());
    EXPECT_EQ(bad_header.error().code, failure::other);
    // The error text must not repeat the header value, since that can hold a credential.
    EXPECT_EQ(bad_header.error().message.find("k\r\n"), std::string::npos);
    // Of the calls so far only the injected one was aimed at this server, so a count of zero shows
    // it was refused before sending.
    EXPECT_EQ(fake.request_count(), 0u);

    FakeAnswer slow = FakeAnswer::completion("late");
    slow.head_delay = std::chrono::milliseconds(3000);
    fake.push(slow);
    auto timed = post(fake.base_url() + "/chat/completions");
    // The head is delayed by 3000 ms and the request allows 200 ms, so time runs out with no head
    // and fetch itself fails.
    timed.timeout = std::chrono::milliseconds(200);
    auto timeout = c->fetch(timed);
    ASSERT_FALSE(timeout.has_value());
    EXPECT_EQ(timeout.error().code, failure::timeout);

    // A body cut off after the head is kept as far as it came.
    FakeAnswer broken = FakeAnswer::sse({"x"}, false);
    broken.reset = true;
    fake.push(broken);
    auto cut = c->fetch(post(fake.base_url() + "/chat/completions"));
    // The head had arrived, so fetch succeeds and the cut is visible only in body_error. Callers
    // that need a whole body must check that too.
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->head.status, 200);
    EXPECT_EQ(cut->body, "data: x\n\n");
    ASSERT_TRUE(cut->body_error.has_value());
    EXPECT_EQ(cut->body_error->code, failure::body);
}

TEST(HttpClient, SinkStopAndStopTokenEndAHeldTransfer)
{
    FakeLlm fake;
    auto c = client();
    FakeAnswer held = FakeAnswer::sse({"x"});
    // The hold of ten minutes is far above the 60 s limit checked below, so passing means the
    // transfer was ended early, even on a slow machine.
    held.hold = std::chrono::milliseconds(600000);
    fake.push(held);

    struct StopAfterFirst final : ResponseSink {
        // Returning false ends the transfer, and perform counts that as success, unlike the stop
        // token further down.
        bool on_data(std::string_view) override { return false; }
    } stop_sink;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c->perform(post(fake.base_url() + "/chat/completions"), stop_sink).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));

    fake.push(held);
    struct Keep final : ResponseSink {
        bool on_data(std::string_view) override { return true; }
    } keep;
    std::stop_source source;
    // The thread uses source by reference. It is declared later, so it is destroyed, and thereby
    // joined, before source goes away.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.request_stop();
    });
    t0 = std::chrono::steady_clock::now();
    auto r = c->perform(post(fake.base_url() + "/chat/completions"), keep, source.get_token());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, failure::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

TEST(HttpClient, SpeedFloorEndsAStalledBodyWithoutAWholeTimeout)
{
    FakeLlm fake;
    auto c = client();
    FakeAnswer held = FakeAnswer::sse({"x"});
    held.hold = std::chrono::milliseconds(600000);
    fake.push(held);
    auto request = post(fake.base_url() + "/chat/completions");
    // The held answer sends a few bytes and then goes quiet, so it drops below the floor of 1000
    // within the one-second window. The head is already there, which makes this a body error.
    request.min_speed = HttpRequest::SpeedFloor{1000, std::chrono::seconds(1)};
    auto t0 = std::chrono::steady_clock::now();
    auto r = c->fetch(request);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->body_error.has_value());
    EXPECT_EQ(r->body_error->code, failure::body);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

TEST(HttpClient, CurlCodesMapToKinds)
{
    struct Case {
        CURLcode code;
        // Tells whether the response head had arrived when curl failed. It can change the kind: a
        // timeout is failure::timeout without a head but failure::body with one, while an abort by
        // callback after the head stays failure::cancelled.
        bool head;
        int kind;
    } cases[] = {
        {CURLE_OPERATION_TIMEDOUT, false, failure::timeout},
        {CURLE_COULDNT_CONNECT, false, failure::connect},
        {CURLE_COULDNT_RESOLVE_HOST, false, failure::resolve},
        {CURLE_PEER_FAILED_VERIFICATION, false, failure::connect},
        {CURLE_SEND_ERROR, false, failure::send},
        {CURLE_GOT_NOTHING, false, failure::send},
        {CURLE_URL_MALFORMAT, false, failure::other},
        {CURLE_UNSUPPORTED_PROTOCOL, false, failure::other},
        {CURLE_PARTIAL_FILE, true, failure::body},
        {CURLE_OPERATION_TIMEDOUT, true, failure::body},
        {CURLE_ABORTED_BY_CALLBACK, true, failure::cancelled},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_kind_for_curl_code(c.code, c.head), c.kind) << c.code << " " << c.head;
}

TEST(HttpClient, ConcurrentRequestsShareOneClient)
{
    FakeLlm fake;
    auto c = client();
    constexpr int n = 6;
    // Six threads with two rounds each need twelve answers. They are all alike, so it does not
    // matter which thread receives which.
    for (int i = 0; i < 2 * n; ++i)
        fake.push(FakeAnswer::sse({"p"}).split(3, std::chrono::milliseconds(5)));
    // Sized before the threads start, so each request writes a string of its own without a lock:
    // thread 3 in round 1 uses index 2 * 3 + 1 = 7. A failed fetch leaves its string empty and
    // fails the comparison below.
    std::vector<std::string> bodies(2 * n);
    {
        // The inner scope joins the threads as the vector is destroyed, so the bodies are complete
        // before they are read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                for (int round = 0; round < 2; ++round) {
                    auto r = c->fetch(post(fake.base_url() + "/chat/completions"));
                    if (r)
                        bodies[2 * i + round] = r->body;
                }
            });
    }
    for (const auto& b : bodies)
        EXPECT_EQ(b, "data: p\n\ndata: [DONE]\n\n");
    EXPECT_EQ(fake.request_count(), 2u * n);
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAskedAndCredentialsStayWithTheirOrigin)
{
    tavrin::testing::FakePlatform first;
    tavrin::testing::FakePlatform other;
    using tavrin::testing::FakeReply;
    first.route("GET", "/here", FakeReply::redirect("/there"));
    first.route("GET", "/there", FakeReply::text(200, "same origin"));
    first.route("GET", "/away", FakeReply::redirect(other.base_url() + "/landing", 307));
    other.route("GET", "/landing", FakeReply::text(200, "other origin"));

    // The method stays at its default, which has to be GET for the routes above to match.
    auto get = [](std::string url, int redirects) {
        HttpRequest r;
        r.url = std::move(url);
        r.headers = {{"Authorization", "Bearer secret"}, {"X-Kept", "1"}};
        r.max_redirects = redirects;
        return r;
    };
    auto http = client();

    // With max_redirects at 0 the redirect is handed back as the answer, with its Location header
    // for the caller to use.
    auto unfollowed = http->fetch(get(first.base_url() + "/here", 0));
    ASSERT_TRUE(unfollowed.has_value());
    EXPECT_EQ(unfollowed->head.status, 302);
    EXPECT_EQ(unfollowed->head.header("location"), "/there");

    auto same = http->fetch(get(first.base_url() + "/here", 5));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->head.status, 200);
    EXPECT_EQ(same->body, "same origin");
    // The head must describe the last response only; a Location left over from the first hop would
    // show up here.
    EXPECT_FALSE(same->head.header("location").has_value());

    auto away = http->fetch(get(first.base_url() + "/away", 5));
    ASSERT_TRUE(away.has_value());
    EXPECT_EQ(away->body, "other origin");

    auto seen = first.requests();
    // One request for /here unfollowed, then /here and /there, then /away.
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& r : seen)
        EXPECT_EQ(r.header("authorization"), "Bearer secret") << r.path;
    auto landed = other.requests();
    ASSERT_EQ(landed.size(), 1u);
    // Authorization is dropped when the redirect leads to another origin, while the ordinary
    // X-Kept header still goes along.
    EXPECT_FALSE(landed[0].header("authorization").has_value());
    EXPECT_EQ(landed[0].header("x-kept"), "1");
}

TEST(HttpClient, TooManyRedirectsFailBeforeAnyHead)
{
    tavrin::testing::FakePlatform peer;
    peer.route("GET", "/loop", tavrin::testing::FakeReply::redirect("/loop"));
    HttpRequest r;
    r.url = peer.base_url() + "/loop";
    r.max_redirects = 3;
    auto got = client()->fetch(r);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, failure::other) << got.error().message;
    // The first request plus three followed redirects make four; the next redirect exceeds the
    // limit and is not requested.
    EXPECT_EQ(peer.request_count(), 4u);
}
