/*
 * Exercises the WebSocket client against a fake peer on loopback: URL parsing, connecting with and
 * without TLS, message exchange, and how a wait ends. A test usually gives the peer a script,
 * which maps each message it receives to the steps it plays back, then connects, sends a text to
 * trigger the script and reads. Every wait takes an absolute deadline, and some also take a stop
 * token. After a plain receive has timed out the connection is closed, whereas receive_patiently
 * leaves it open.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fake_cdp.hpp"
#include "net/websocket.hpp"
#include "testing/loopback.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::net;
using tavrin::peers::FakeCdp;
using namespace std::chrono_literals;

namespace {

// Deadlines are points in time, so this is called afresh for each operation; a stored result would
// be shared and used up by the calls before.
WebSocket::Deadline in(std::chrono::milliseconds d)
{
    return std::chrono::steady_clock::now() + d;
}

WebSocket open(const FakeCdp& fake)
{
    auto ws = WebSocket::connect(fake.ws_url(), in(5s));
    // The message after << is evaluated only when the expectation fails, so error() is not called
    // on a good result.
    EXPECT_TRUE(ws.has_value()) << ws.error().message;
    return std::move(*ws);
}

// Sends one text and gives what comes back before `count` messages have been read.
std::vector<WsMessage> exchange(WebSocket& ws, const std::string& text, size_t count)
{
    std::vector<WsMessage> got;
    EXPECT_TRUE(ws.send_text(text, in(5s)).has_value());
    // Stops at the first failed read, so the result can be shorter than count. Callers assert the
    // size before they index into it.
    while (got.size() < count) {
        auto m = ws.receive(in(5s));
        EXPECT_TRUE(m.has_value()) << m.error().message;
        if (!m)
            break;
        got.push_back(std::move(*m));
    }
    return got;
}

} // namespace

TEST(WsUrl, PartsAndRefusals)
{
    struct Row {
        const char* url;
        bool secure;
        const char* host;
        const char* port;
        const char* target;
    };
    for (const Row& r :
         {Row{"ws://localhost:9222/devtools/page/AB", false, "localhost", "9222", "/devtools/page/AB"},
          Row{"WSS://example.org", true, "example.org", "443", "/"}, Row{"ws://h?x=1", false, "h", "80", "/?x=1"},
          Row{"ws://[::1]:5/a?b=c#frag", false, "::1", "5", "/a?b=c"}}) {
        auto u = parse_ws_url(r.url);
        ASSERT_TRUE(u.has_value()) << r.url << ": " << u.error().message;
        EXPECT_EQ(u->secure, r.secure) << r.url;
        EXPECT_EQ(u->host, r.host) << r.url;
        EXPECT_EQ(u->port, r.port) << r.url;
        EXPECT_EQ(u->target, r.target) << r.url;
    }
    EXPECT_EQ(parse_ws_url("http://localhost:9222/x").error().message, "unsupported URL scheme `http`");
    // In order: no ws scheme, empty host, port zero, port above 65535, stray character in the
    // port, user and password, unclosed bracket.
    for (const char* bad :
         {"localhost:9222", "ws://:80/", "ws://h:0/", "ws://h:65536/", "ws://h:8x/", "ws://u:p@h/", "ws://[::1/"})
        EXPECT_FALSE(parse_ws_url(bad).has_value()) << bad;
}

TEST(WebSocket, JoinsFragmentsAnswersPingsAndReportsKinds)
{
    FakeCdp fake;
    std::string long_text = R"({"id":1,"result":{"text":"split across several frames"}})";
    // Three steps are played but only two messages are expected, because the client answers the
    // ping itself and receive does not return it.
    fake.set_script([&](const Json&) {
        return std::vector<FakeCdp::Step>{{FakeCdp::Step::Kind::ping, ""},
                                          {FakeCdp::Step::Kind::binary, std::string("\x00\x01\xff", 3)},
                                          {FakeCdp::Step::Kind::fragments, long_text}};
    });
    auto ws = open(fake);
    auto got = exchange(ws, "hello", 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, WsMessage::Kind::binary);
    EXPECT_EQ(got[0].data, std::string("\x00\x01\xff", 3));
    EXPECT_EQ(got[1].kind, WsMessage::Kind::text);
    EXPECT_EQ(got[1].data, long_text);
    // The pong reaches the peer on its own time.
    for (int i = 0; i < 200 && fake.pongs() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fake.pongs(), 1);
    EXPECT_EQ(fake.received(), std::vector<std::string>{"hello"});
}

TEST(WebSocket, CloseFrameIsTheEndOfTheStream)
{
    FakeCdp fake;
    fake.set_script([](const Json&) { return std::vector<FakeCdp::Step>{{FakeCdp::Step::Kind::close, ""}}; });
    auto ws = open(fake);
    ASSERT_TRUE(ws.send_text("x", in(5s)).has_value());
    auto m = ws.receive(in(5s));
    ASSERT_FALSE(m.has_value());
    // An orderly close has its own code, so callers can tell it from a timeout or a cancelled
    // wait.
    EXPECT_EQ(m.error().code, ws_failure::closed);
}

TEST(WebSocket, DroppedConnectionFailsTheRead)
{
    FakeCdp fake;
    fake.set_script([](const Json&) { return std::vector<FakeCdp::Step>{{FakeCdp::Step::Kind::drop, ""}}; });
    auto ws = open(fake);
    ASSERT_TRUE(ws.send_text("x", in(5s)).has_value());
    auto started = std::chrono::steady_clock::now();
    // The deadline is ten minutes away, so returning within 60 s shows that the dropped connection
    // ended the read and not the clock.
    EXPECT_FALSE(ws.receive(in(600s)).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

TEST(WebSocket, SilenceTimesOutAndTheConnectionIsThenClosed)
{
    FakeCdp fake;
    fake.set_script([](const Json&) { return std::vector<FakeCdp::Step>{}; });
    auto ws = open(fake);
    ASSERT_TRUE(ws.send_text("x", in(5s)).has_value());
    auto started = std::chrono::steady_clock::now();
    auto m = ws.receive(in(200ms));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().code, failure::timeout);
    // The lower bound sits slightly below the 200 ms wait to leave room for timer precision.
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 3s);
    // The timed-out receive closed the connection, so even a send with time to spare must fail.
    EXPECT_FALSE(ws.send_text("again", in(1s)).has_value());
}

TEST(WebSocket, PatientSilenceKeepsTheConnectionAndItsPendingRead)
{
    // "late" is answered only after the second message, so the first wait runs out.
    FakeCdp fake;
    fake.set_script([](const Json& c) {
        // is_object is tested first so that value is called only on an object. The message with n
        // = 1 gets no answer.
        if (c.is_object() && c.value("n", 0) == 2)
            return std::vector<FakeCdp::Step>{FakeCdp::text(std::string("late")), FakeCdp::text(std::string("reply"))};
        return std::vector<FakeCdp::Step>{};
    });
    auto ws = open(fake);
    ASSERT_TRUE(ws.send_text(R"({"n":1})", in(5s)).has_value());
    auto started = std::chrono::steady_clock::now();
    auto none = ws.receive_patiently(in(200ms));
    ASSERT_TRUE(none.has_value()) << none.error().message;
    // The result has two layers: an error in the outer one means the connection failed, while an
    // empty inner one means only that time ran out.
    EXPECT_FALSE(none->has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 190ms);

    // Still open: a send goes out while the read waits, and the read gets what follows.
    ASSERT_TRUE(ws.send_text(R"({"n":2})", in(5s)).has_value());
    auto late = ws.receive_patiently(in(5s));
    ASSERT_TRUE(late.has_value()) << late.error().message;
    ASSERT_TRUE(late->has_value());
    EXPECT_EQ((*late)->data, "late");
    // The plain receive continues where the patient one left off, so both take messages from the
    // same stream in order.
    auto reply = ws.receive(in(5s));
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->data, "reply");

    // A stop still closes the connection.
    std::stop_source stop;
    // The stop is requested before the call, so the wait must notice a token that is already set
    // and not only a later change.
    stop.request_stop();
    auto stopped = ws.receive_patiently(in(5s), stop.get_token());
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().code, failure::cancelled);
}

TEST(WebSocket, StopEndsAWaitAtOnce)
{
    FakeCdp fake;
    fake.set_script([](const Json&) { return std::vector<FakeCdp::Step>{}; });
    auto ws = open(fake);
    std::stop_source stop;
    // Declared after stop, so the thread is joined before the stop source it refers to is
    // destroyed.
    std::jthread trigger([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    auto m = ws.receive(in(600s), stop.get_token());
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().code, failure::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

TEST(WebSocket, ConnectFailures)
{
    int port = tavrin::testing::unused_loopback_port();
    auto refused = WebSocket::connect(fmt::format("ws://127.0.0.1:{}/x", port), in(5s));
    ASSERT_FALSE(refused.has_value());
    // The message names the address and ends with the system's own text for the error.
    EXPECT_EQ(refused.error().message, fmt::format("could not connect to 127.0.0.1:{}: Connection refused", port));

    FakeCdp silent;
    // The peer leaves the upgrade request unanswered, so this shows that the deadline covers the
    // handshake as well as the TCP connect.
    silent.set_silent_upgrade(true);
    auto started = std::chrono::steady_clock::now();
    auto hung = WebSocket::connect(silent.ws_url(), in(300ms));
    ASSERT_FALSE(hung.has_value());
    EXPECT_EQ(hung.error().code, failure::timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

    // A plain HTTP answer to the upgrade request.
    FakeCdp http;
    auto wrong = WebSocket::connect(fmt::format("ws://127.0.0.1:{}/json", http.port()), in(5s));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_TRUE(wrong.error().message.starts_with("WebSocket upgrade refused: ")) << wrong.error().message;
}

TEST(WebSocket, IPv6Loopback)
{
    FakeCdp fake(FakeCdp::Options{.ipv6 = true});
    auto ws = open(fake);
    auto got = exchange(ws, R"({"id":7})", 1);
    ASSERT_EQ(got.size(), 1u);
    // With no script set, the fake answers with the id it was sent and an empty result.
    EXPECT_EQ(got[0].data, R"({"id":7,"result":{}})");
}

TEST(WebSocket, SecureConnectionIsVerified)
{
    auto cert = tavrin::peers::make_self_signed();
    // The options hold a pointer to cert, so cert is declared first and outlives the fake.
    FakeCdp fake(FakeCdp::Options{.tls = &cert});
    ASSERT_TRUE(fake.ws_url().starts_with("wss://127.0.0.1:"));
    tavrin::testing::TempDir dir;
    auto ca = dir.write("ca.pem", cert.cert_pem);

    {
        // Not signed by anything the system trusts.
        tavrin::testing::ScopedEnv no_extra("SSL_CERT_FILE", std::string("/nonexistent/ca.pem"));
        auto ws = WebSocket::connect(fake.ws_url(), in(5s));
        ASSERT_FALSE(ws.has_value());
        EXPECT_NE(ws.error().message.find("certificate verify failed"), std::string::npos) << ws.error().message;
    }
    tavrin::testing::ScopedEnv trust("SSL_CERT_FILE", ca.string());
    auto ws = WebSocket::connect(fake.ws_url(), in(5s));
    ASSERT_TRUE(ws.has_value()) << ws.error().message;
    auto got = exchange(*ws, R"({"id":3})", 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, R"({"id":3,"result":{}})");
}

TEST(WebSocket, SecureConnectionChecksTheName)
{
    // The certificate is accepted as a CA below, but it is issued for another name than the host
    // in the URL, so only the name check can refuse it.
    auto cert = tavrin::peers::make_self_signed("DNS:elsewhere.test");
    FakeCdp fake(FakeCdp::Options{.tls = &cert});
    tavrin::testing::TempDir dir;
    tavrin::testing::ScopedEnv trust("SSL_CERT_FILE", dir.write("ca.pem", cert.cert_pem).string());
    auto ws = WebSocket::connect(fake.ws_url(), in(5s));
    ASSERT_FALSE(ws.has_value());
    EXPECT_NE(ws.error().message.find("certificate verify failed"), std::string::npos) << ws.error().message;
}
