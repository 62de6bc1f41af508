// MCP servers over Streamable HTTP: the reference server and fixtures on 127.0.0.1.
#include <gtest/gtest.h>

#include "mcp/texts.hpp"
#include "mcp_test_support.hpp"

namespace {

using namespace tavrin;
using namespace tavrin::mcp;
using namespace tavrin::mcp_test;
using namespace std::chrono_literals;

// Tests hand each peer to start(), which parks it in the fixture's peers list. McpTest::TearDown
// empties that list and then fails the test if a child process is still running.
class Http : public McpTest {
protected:
    // The list owns the peer and the caller only borrows the pointer, which stays good until
    // TearDown even when further peers are started. A factory that failed gives null, which is
    // stored and returned as null, so tests assert on the result before using it.
    HttpPeer* start(std::unique_ptr<HttpPeer> peer)
    {
        peers.push_back(std::move(peer));
        return peers.back().get();
    }
};

// Searching backwards from position 0 can match only at index 0, so the rest of the string is not
// scanned. An empty prefix matches.
bool starts_with(const std::string& s, std::string_view prefix)
{
    return s.rfind(prefix, 0) == 0;
}

TEST_F(Http, ReferenceServerListsAndEchoesUnderBothTransportNames)
{
    auto* peer = start(HttpPeer::everything());
    ASSERT_TRUE(peer);
    for (const char* transport : {"http", "sse"}) {
        // The spaces in front and the newline behind are there on purpose: the address must be
        // trimmed before it is used, or neither transport name would connect.
        auto profile = http_profile("every", "  " + peer->url() + "\n", transport);
        auto tools = connect_mcp_server(profile);
        ASSERT_TRUE(tools) << transport << ": " << tools.error().message;
        EXPECT_TRUE(std::any_of(tools->begin(), tools->end(), [](const auto& t) { return t.name == "echo"; }));
        // The call takes the profile rather than the earlier connection, so it opens a session of
        // its own.
        EXPECT_EQ(call_mcp_tool(profile, "echo", Json{{"message", "over http"}}),
                  (McpCallOutcome{true, "Echo: over http"}));
    }
}

TEST_F(Http, EventStreamAndJsonRepliesCarryTheSameSession)
{
    for (bool json : {false, true}) {
        // A new peer for each reply mode gives each round an empty log, which the index checks
        // below depend on.
        auto* peer = start(
            HttpPeer::fixture("catalogue.mjs", json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}));
        ASSERT_TRUE(peer);
        auto profile = http_profile("cat", peer->url());
        auto tools = connect_mcp_server(profile);
        ASSERT_TRUE(tools) << tools.error().message;
        // The fixture spreads its tools over five pages, so a client that stopped after the first
        // one would come up short here.
        EXPECT_EQ(tools->size(), 10u);
        // An outcome holds one string: the text part comes first, then the image on its own line
        // as a marker followed by its JSON.
        EXPECT_EQ(call_mcp_tool(profile, "picture", Json()),
                  (McpCallOutcome{true, "a red dot\n[image] {\"data\":\"iVBORw0KGgo=\",\"mimeType\":\"image/png\"}"}));
        if (!json) { // the server's own requests ride on an event stream
            EXPECT_EQ(call_mcp_tool(profile, "ask_client", Json()),
                      (McpCallOutcome{true, "ping answered; fixture/unknown refused with -32601"}));
        }

        // The listing: initialize, initialized, five pages, then the session is deleted.
        Json log = peer->log();
        ASSERT_TRUE(log.is_array());
        // The tool calls above add their own entries after the listing's, so the length has only a
        // lower bound. The first eight entries belong to the listing because it had finished
        // before any call began.
        ASSERT_GE(log.size(), 8u);
        EXPECT_EQ(log[0]["rpc"], "initialize");
        // Session and protocol version are settled by the answer to initialize, so that request
        // itself can carry neither.
        EXPECT_TRUE(log[0]["session"].is_null());
        EXPECT_TRUE(log[0]["version"].is_null());
        EXPECT_EQ(log[1]["rpc"], "notifications/initialized");
        // The first request after the handshake supplies the id that the later entries are
        // compared with. If it were null, get would throw and the test would fail.
        std::string session = log[1]["session"].get<std::string>();
        // Index 0 is initialize, 1 the notification, 2 to 6 the five tools/list pages and 7 the
        // DELETE. The session and version checks start at 1 and include the DELETE; the POST
        // header checks stop at 6.
        for (size_t i = 0; i < 8; ++i) {
            const auto& entry = log[i];
            if (i >= 1) {
                EXPECT_EQ(entry["session"], session) << i;
                EXPECT_EQ(entry["version"], texts::protocol_revision) << i;
            }
            if (i < 7) {
                EXPECT_EQ(entry["http"], "POST") << i;
                EXPECT_EQ(entry["accept"], "application/json, text/event-stream") << i;
                EXPECT_EQ(entry["contentType"], "application/json") << i;
            }
            if (i >= 2 && i < 7) {
                EXPECT_EQ(entry["rpc"], "tools/list") << i;
            }
        }
        EXPECT_EQ(log[7]["http"], "DELETE");
    }
}

TEST_F(Http, ConfiguredHeadersGoWithEveryRequest)
{
    auto* peer = start(HttpPeer::fixture("header.mjs"));
    ASSERT_TRUE(peer);
    auto profile = http_profile("locked", peer->url());

    auto refused = connect_mcp_server(profile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message,
        "连接 MCP(HTTP) 失败: HTTP status 401: missing x-fixture-key（须为 Streamable HTTP；纯旧版 SSE 端点可能不兼容）");
    // The other transport name changes only the label at the front of the message; the same 401 is
    // met.
    profile.transport = "sse";
    refused = connect_mcp_server(profile);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(starts_with(refused.error().message, "连接 MCP(SSE/HTTP) 失败: HTTP status 401"))
        << refused.error().message;

    // The name is configured in mixed case while the server reports it in lower case; HTTP header
    // names are compared without regard to case.
    profile.headers = {{"X-Fixture-Key", "sesame"}};
    auto tools = connect_mcp_server(profile);
    ASSERT_TRUE(tools) << tools.error().message;
    ASSERT_EQ(tools->size(), 1u);
    EXPECT_EQ(tools->front().name, "secret");
    EXPECT_EQ(call_mcp_tool(profile, "secret", Json()), (McpCallOutcome{true, "welcome"}));
}

TEST_F(Http, BadAddressesAndHeadersFailBeforeAnyRequest)
{
    auto* peer = start(HttpPeer::fixture("header.mjs"));
    ASSERT_TRUE(peer);
    struct Case {
        const char* what;
        // An unset address and a blank one are separate cases that must end in the same message.
        std::optional<std::string> url;
        config::StringMap headers;
        std::string message;
    };
    // In the third case the escape is a real line feed: the value is "ses", a newline, then "ame".
    // Such a value would break the header line, so it is refused, and the message names the header
    // but not its value.
    const std::vector<Case> cases{
        {"no address", std::nullopt, {}, texts::http_missing_url},
        {"blank address", std::string("   "), {}, texts::http_missing_url},
        {"line feed in a value",
         peer->url(),
         {{"X-Fixture-Key", "ses\name"}},
         "无效请求头值 X-Fixture-Key: failed to parse header value"},
        {"space in a name", peer->url(), {{"X Key", "v"}}, "无效请求头名 X Key: invalid HTTP header name"},
    };
    for (const auto& c : cases) {
        // The profile is filled in by hand because http_profile takes a plain string and could not
        // leave the address unset.
        config::McpServerProfile profile;
        profile.id = "h";
        profile.transport = "http";
        profile.url = c.url;
        profile.headers = c.headers;
        auto listed = connect_mcp_server(profile);
        ASSERT_FALSE(listed) << c.what;
        EXPECT_EQ(listed.error().message, c.message) << c.what;
        EXPECT_EQ(call_mcp_tool(profile, "secret", Json()), (McpCallOutcome{false, c.message})) << c.what;
    }
    // This runs after all the cases, so one stray request from any of them would show. A log that
    // could not be fetched is null, not an empty array, and would fail here too.
    EXPECT_EQ(peer->log(), Json::array());
}

// A server that no longer knows the session answers 404: the client starts a new
// session and sends the request once more; a second 404 fails.
TEST_F(Http, AForgottenSessionIsStartedAgainOnce)
{
    // Reduces each log entry to a pair: the RPC method, or the HTTP verb when there is none as
    // with DELETE, and the session id, or an empty string when none was sent.
    const auto rpc_and_session = [](const Json& log) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : log)
            out.emplace_back(e["rpc"].is_string() ? e["rpc"].get<std::string>() : e["http"].get<std::string>(),
                             e["session"].is_string() ? e["session"].get<std::string>() : "");
        return out;
    };

    auto* once = start(HttpPeer::fixture("catalogue.mjs", {"--forget-once"}));
    ASSERT_TRUE(once);
    auto profile = http_profile("cat", once->url());
    auto tools = connect_mcp_server(profile);
    ASSERT_TRUE(tools) << tools.error().message;
    EXPECT_EQ(tools->size(), 10u);
    auto seen = rpc_and_session(once->log());
    // Two handshake messages, one refused tools/list, two more handshake messages, five pages and
    // the DELETE: 2 + 1 + 2 + 5 + 1 = 11.
    ASSERT_EQ(seen.size(), 11u);
    // Entries 1 and 4 are the two initialized notifications, the first requests to carry each
    // session's id.
    const std::string first = seen[1].second, second = seen[4].second;
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(second.empty());
    EXPECT_NE(first, second);
    using Seen = std::vector<std::pair<std::string, std::string>>;
    // The refused listing at index 2 comes back at index 5 under the new id. The initialize
    // between them must not send the forgotten id.
    EXPECT_EQ(Seen(seen.begin(), seen.begin() + 6), (Seen{{"initialize", ""},
                                                          {"notifications/initialized", first},
                                                          {"tools/list", first},
                                                          {"initialize", ""},
                                                          {"notifications/initialized", second},
                                                          {"tools/list", second}}));
    EXPECT_EQ(seen.back(), (std::pair<std::string, std::string>{"DELETE", second}));

    // The first peer has already used up its one refusal, so the tool call needs a new one.
    auto* call_once = start(HttpPeer::fixture("catalogue.mjs", {"--forget-once"}));
    ASSERT_TRUE(call_once);
    EXPECT_EQ(call_mcp_tool(http_profile("cat", call_once->url()), "echo_args", Json{{"a", 1}}),
              (McpCallOutcome{true, R"({"a":1})"}));
    EXPECT_EQ(rpc_and_session(call_once->log()).size(), 7u); // two handshakes, two calls, the DELETE

    auto* always = start(HttpPeer::fixture("catalogue.mjs", {"--forget-always"}));
    ASSERT_TRUE(always);
    auto refused = connect_mcp_server(http_profile("cat", always->url()));
    ASSERT_FALSE(refused);
    // The handshake itself succeeds both times, so the error carries the label of the listing, not
    // that of the connection.
    EXPECT_EQ(refused.error().message, "tools/list 失败: HTTP status 404: unknown session");
    int handshakes = 0, listings = 0;
    // Two of each means one try and one repeat; a client that kept retrying would raise both
    // counts.
    for (const auto& [rpc, session] : rpc_and_session(always->log())) {
        handshakes += rpc == "initialize";
        listings += rpc == "tools/list";
    }
    EXPECT_EQ(handshakes, 2);
    EXPECT_EQ(listings, 2);
}

// A server on the official SDK whose tool cuts a text inside an emoji: its lone
// surrogate escape is taken, in a JSON body and in an event stream.
TEST_F(Http, ATextAServerOnTheSdkCutInsideAnEmojiIsTaken)
{
    // The three bytes are the UTF-8 form of U+FFFD, the replacement character. Half a surrogate
    // pair has no valid UTF-8 form, so "ab" plus the half emoji is expected as "ab" plus this
    // character.
    const std::string cut = "ab\xEF\xBF\xBD";
    for (bool json : {false, true}) {
        auto* peer = start(
            HttpPeer::fixture("cut_text.mjs", json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}));
        ASSERT_TRUE(peer);
        auto profile = http_profile("cut", peer->url());
        auto listed = connect_mcp_server(profile);
        ASSERT_TRUE(listed) << listed.error().message;
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(listed->front().description, cut);
        EXPECT_EQ(call_mcp_tool(profile, "cut", Json()), (McpCallOutcome{true, cut + " (cut emoji)"})) << json;
    }
}

TEST_F(Http, AServerThatNeverAnswersTimesOut)
{
    auto* peer = start(HttpPeer::fixture("silent.mjs"));
    ASSERT_TRUE(peer);
    auto profile = http_profile("quiet", peer->url());
    auto started = std::chrono::steady_clock::now();
    // The 400 ms bound set here is the one quoted in the expected message, so the two must change
    // together.
    auto listed = connect_mcp_server(profile, short_bounds(400ms));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code, error_code::timed_out);
    EXPECT_EQ(listed.error().message, "连接 MCP(HTTP) 失败: no answer from the server within 400 ms"
                                      "（须为 Streamable HTTP；纯旧版 SSE 端点可能不兼容）");
    // A loose ceiling: a slow machine still passes, while a client that ignored the short bound
    // and waited much longer would not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    auto* cat = start(HttpPeer::fixture("catalogue.mjs"));
    ASSERT_TRUE(cat);
    // Connecting gets 30 s so that only the 400 ms call bound can run out, which the tools/call
    // label confirms.
    EXPECT_EQ(call_mcp_tool(http_profile("cat", cat->url()), "hang", Json(), short_bounds(30s, 400ms)),
              (McpCallOutcome{false, "tools/call 失败: no answer from the server within 400 ms"}));
}

} // namespace
