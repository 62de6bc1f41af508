/*
 * Checks the client calls against a fake HTTP server. Each test registers replies by method and
 * path, makes a call through a PlatformClient built from the server's address and a token, and
 * then looks at both ends: the value or error text returned, and the path, query, headers and body
 * that arrived. The request count proves that refused input sends nothing and that a call does not
 * retry or fetch further pages. Where a log::Capture is opened, it must exist before the call
 * whose line it is to catch.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "hosted/calls.hpp"
#include "platform_test_support.hpp"

using namespace tavrin;
using namespace tavrin::hosted;
using namespace tavrin::hosted::test;
using tavrin::testing::FakePlatform;
using tavrin::testing::FakeReply;

TEST(ListSuites, AsksForOnePageAndKeepsTheReplysOrder)
{
    // The platform has 120 suites and honours the limit.
    FakePlatform peer;
    // The route matches method and path only, so it also answers the later request for page 3 with
    // these 50 entries. That call is judged by its query alone.
    peer.route("GET", suites_route, FakeReply::json(200, data_of(suite_entries(50))));
    PlatformClient client(peer.base_url(), "tok");

    log::Capture capture;
    auto first = list_suites(client);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_EQ(first->size(), 50u);
    EXPECT_EQ(first->front().id, "task_suite:s1");
    EXPECT_EQ(first->back().id, "task_suite:s50");
    EXPECT_EQ(first->back().step_count, 50);
    auto lines = capture.lines();
    // Exactly one line per call is expected. The lines are read before the second call, which
    // would add its own.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "tavrin::mcp");
    EXPECT_EQ(lines[0].level, log::Level::info);
    EXPECT_EQ(lines[0].message, "mcp list_suites");

    ASSERT_TRUE(list_suites(client, 3, 7).has_value());
    auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, suites_route);
    // Page 1 and limit 50 are the defaults when the caller gives neither.
    EXPECT_EQ(seen[0].query, "page=1&limit=50");
    EXPECT_EQ(seen[1].query, "page=3&limit=7");
}

TEST(ListAgents, AsksForOnePageAndReadsEveryEntry)
{
    FakePlatform peer;
    Json entries = Json::array();
    for (int i = 1; i <= 50; ++i)
        entries.push_back({{"id", {{"tb", "task_agent"}, {"id", i}}},
                           {"name", "agent " + std::to_string(i)},
                           {"task_suite_id", {{"tb", "task_suite"}, {"id", "s1"}}},
                           {"trigger_mode", "manual"},
                           {"file_write_permission", "ask"},
                           {"step_strategy", "sequential"},
                           {"failure_policy", "stop"}});
    peer.route("GET", agents_route, FakeReply::json(200, data_of(entries)));
    log::Capture capture;
    auto got = list_agents(PlatformClient(peer.base_url(), "tok"));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ASSERT_EQ(got->size(), 50u);
    EXPECT_EQ((*got)[49].id, "task_agent:50");
    EXPECT_EQ((*got)[49].task_suite_id, "task_suite:s1");
    EXPECT_TRUE(capture.contains("mcp list_agents"));
    // A full page of 50 might suggest that more exist, yet no second request follows.
    ASSERT_EQ(peer.request_count(), 1u);
    EXPECT_EQ(peer.requests()[0].query, "page=1&limit=50");

    // Registering the same route again replaces its reply, so the next call gets the 404.
    peer.route("GET", agents_route, FakeReply::text(404, "no such route"));
    auto missing = list_agents(PlatformClient(peer.base_url(), "tok"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "API error 404: no such route");
}

TEST(TrackUsage, OnlyTheStatusClassOfTheReplyCounts)
{
    struct Case {
        FakeReply reply;
        std::optional<std::string> error;
    };
    // The connection breaks after 2 KiB of a 256 KiB body. With a 2xx status the call still
    // succeeds, since the outcome is already known from the status.
    FakeReply slow_ok = FakeReply::text(200, std::string(256 * 1024, 'z'));
    slow_ok.chunk_size = 1024;
    slow_ok.reset_after = 2048; // a body that breaks off is never read
    // An error status does need the body for its message. When the body breaks off, the part
    // received is discarded and the message ends after the colon.
    FakeReply broken_fail = FakeReply::text(503, std::string(8192, 'q'));
    broken_fail.chunk_size = 512;
    broken_fail.reset_after = 1024;
    const Case cases[] = {
        {FakeReply::text(204, ""), std::nullopt},
        {FakeReply::text(200, "not json at all"), std::nullopt},
        {FakeReply::json(201, {{"ok", true}}), std::nullopt},
        {slow_ok, std::nullopt},
        {FakeReply::text(500, "boom"), std::string("API error 500: boom")},
        {FakeReply::json(401, {{"error", "expired"}}), std::string(R"(API error 401: {"error":"expired"})")},
        {broken_fail, std::string("API error 503: ")},
    };
    for (const auto& c : cases) {
        FakePlatform peer;
        peer.route("POST", usage_route, c.reply);
        auto sent = track_usage(PlatformClient(peer.base_url(), "tok"), "tavrin_chat_done", Json::object());
        if (c.error) {
            ASSERT_FALSE(sent.has_value()) << *c.error;
            EXPECT_EQ(sent.error().message, *c.error);
        } else {
            EXPECT_TRUE(sent.has_value()) << c.reply.status << ": " << sent.error().message;
        }
        // One request per case, so even a 503 is not tried again.
        EXPECT_EQ(peer.request_count(), 1u);
    }
}

TEST(TrackUsage, TheBodyAndWhatStopsItBeforeSending)
{
    FakePlatform peer;
    peer.route("POST", usage_route, FakeReply::text(204, ""));
    PlatformClient client(peer.base_url(), "tok");
    // The keys are inserted out of order on purpose; the body is expected to carry them sorted:
    // client, from, source.
    Json context = Json::object();
    context["source"] = "nightly";
    context["from"] = "agent";
    context["client"] = "tavrin-desktop";
    ASSERT_TRUE(track_usage(client, "tavrin_agent_run", context).has_value());
    // An absent context leaves the key out, while a JSON null is sent as null. The two must not be
    // folded into one.
    ASSERT_TRUE(track_usage(client, "x", std::nullopt).has_value());
    ASSERT_TRUE(track_usage(client, "y", Json(nullptr)).has_value());
    auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(
        seen[0].body,
        R"({"action":"tavrin_agent_run","context":{"client":"tavrin-desktop","from":"agent","source":"nightly"}})");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"action":"x"})");
    EXPECT_EQ(seen[2].body, R"({"action":"y","context":null})");

    // An empty token counts as no token, so both are refused with the same message.
    for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto refused = track_usage(PlatformClient(peer.base_url(), token), "x", context);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, "not authenticated");
    }
    // A line break cannot stand in a header value, so this token is rejected while the request is
    // being built.
    auto bad = track_usage(PlatformClient(peer.base_url(), "a\nb"), "x", context);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "invalid token: failed to parse header value");
    // Still the three requests from above: none of the refused calls reached the server.
    EXPECT_EQ(peer.request_count(), 3u);
}

TEST(LoadPlatformClient, UsesTheActiveAccountAndPassesItsErrorOn)
{
    auto config = settings_for(" https://orbelwright.com/ ", "  tok  ");
    auto client = load_platform_client(config);
    ASSERT_TRUE(client.has_value()) << client.error().message;
    EXPECT_EQ(client->api_base(), "https://www.orbelwright.com");
    EXPECT_EQ(client->api_token(), "tok");

    auto missing = load_platform_client(settings_for("https://p.example", std::nullopt));
    ASSERT_FALSE(missing.has_value());
    // The error of the account lookup comes through unchanged and names the service address in
    // use.
    EXPECT_EQ(missing.error().message, "请先在设置中填写 Orbelwright API Token（当前服务地址：https://p.example）");
}

TEST(GetSuite, AsksForTheEncodedIdAndReadsTheDetail)
{
    FakePlatform peer;
    const Json detail = {{"id", "suite-7"}, {"title", "T"}, {"step_count", 1}, {"steps", Json::array()}};
    // The id as it would otherwise reach another endpoint: "a/b c?x#y".
    peer.route("GET", "/api/v1/task-suites/a%2Fb%20c%3Fx%23y", FakeReply::json(200, data_of(detail)));
    log::Capture capture;
    auto got = get_suite(PlatformClient(peer.base_url(), "tok"), "a/b c?x#y");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->id, "suite-7");
    ASSERT_EQ(peer.request_count(), 1u);
    EXPECT_EQ(peer.requests()[0].query, "");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "tavrin::mcp");
    // The log line shows the id as the caller gave it, not its encoded form.
    EXPECT_EQ(lines[0].message, "mcp get_suite slug=a/b c?x#y");
}

// Ids that name the list, the API root or another path once a proxy or server decodes
// them are refused before anything is sent; other dotted ids go out encoded.
TEST(GetSuite, DotSegmentIdsAreRefusedBeforeAnyRequest)
{
    // Decoding is repeated before the check, so "%252E%252E" is followed through "%2E%2E" to "..".
    // Both kinds of slash separate segments, and one dot segment is enough: "a%5C." becomes "a\."
    // and is refused for its last part.
    for (const char* id :
         {".", "..", "%2E", "%2e%2E", ".%2E", "%252E%252E", "a/../b", "%2E%2E%2Fx", "..\\x", "a%5C."}) {
        FakePlatform peer;
        auto got = get_suite(PlatformClient(peer.base_url(), "tok"), id);
        ASSERT_FALSE(got.has_value()) << id;
        EXPECT_EQ(got.error().message, fmt::format("无效的 id「{}」：\".\" 和 \"..\" 不能用作 id", id));
        // The count matters as much as the message: a refusal after sending would come too late.
        EXPECT_EQ(peer.request_count(), 0u) << id;
    }
    const Json detail = {{"id", "suite-7"}, {"title", "T"}, {"step_count", 1}, {"steps", Json::array()}};
    // Three dots are an ordinary name. Decoding serves the check only; the path is built from the
    // id as given, so each "%" in "%2E%2E%2E" goes out as "%25".
    for (const auto& [id, path] :
         {std::pair{"...", "/api/v1/task-suites/..."}, std::pair{"a.b", "/api/v1/task-suites/a.b"},
          std::pair{"%2E%2E%2E", "/api/v1/task-suites/%252E%252E%252E"}}) {
        FakePlatform peer;
        peer.route("GET", path, FakeReply::json(200, data_of(detail)));
        auto got = get_suite(PlatformClient(peer.base_url(), "tok"), id);
        ASSERT_TRUE(got.has_value()) << id << ": " << got.error().message;
        EXPECT_EQ(peer.request_count(), 1u) << id;
    }
}

TEST(GetSuite, FailuresCarryTheEnvelopesTexts)
{
    struct Case {
        FakeReply reply;
        const char* error;
    };
    // The three stages of failure in order: an error status, a success without the "data" wrapper,
    // and wrapped data that lacks a required field. The last message names the field.
    const Case cases[] = {
        {FakeReply::text(404, "no such suite"), "API error 404: no such suite"},
        {FakeReply::json(200, {{"items", 1}}), R"(API response missing 'data' field: {"items":1})"},
        {FakeReply::json(200, data_of({{"id", "s"}, {"title", "T"}, {"step_count", 1}})),
         "failed to deserialize API response: missing field `steps`"},
    };
    for (const auto& c : cases) {
        FakePlatform peer;
        peer.route("GET", "/api/v1/task-suites/s", c.reply);
        auto got = get_suite(PlatformClient(peer.base_url(), "tok"), "s");
        ASSERT_FALSE(got.has_value()) << c.error;
        EXPECT_EQ(got.error().message, c.error);
    }
    FakePlatform peer;
    auto unsigned_in = get_suite(PlatformClient(peer.base_url(), std::nullopt), "s");
    ASSERT_FALSE(unsigned_in.has_value());
    // Reading calls add a hint about logging in, whereas track_usage answers with the bare "not
    // authenticated".
    EXPECT_EQ(unsigned_in.error().message, "not authenticated — run `tavrin login` first");
    EXPECT_EQ(peer.request_count(), 0u);
}

TEST(RunAgentByName, SendsTheNameAndContextEncodedAndGivesTheDataAsItIs)
{
    FakePlatform peer;
    // The list mixes a number and a string, so equality below shows that the data is handed back
    // as JSON without being fitted to a type.
    const Json definition = {{"name", "夜间 run"}, {"steps", {1, "two"}}};
    peer.route("GET", "/api/v1/task-agents/run", FakeReply::json(200, data_of(definition)));
    PlatformClient client(peer.base_url(), "tok");
    log::Capture capture;
    auto got = run_agent_by_name(client, "夜间 run");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, definition);
    EXPECT_TRUE(capture.contains("mcp run_agent_by_name name=夜间 run"));
    ASSERT_TRUE(run_agent_by_name(client, "a&b", "x=1").has_value());
    auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The name is escaped byte by byte from its UTF-8 form, and a space becomes %20, not "+". No
    // context parameter appears when none is given.
    EXPECT_EQ(seen[0].query, "name=%E5%A4%9C%E9%97%B4%20run");
    // Unescaped, the "&" would end the name after "a" and start another parameter.
    EXPECT_EQ(seen[1].query, "name=a%26b&context=x%3D1");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer tok");
}
