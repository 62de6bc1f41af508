/*
 * Runs create_prompt and submit_explore against a fake HTTP peer and checks both directions: what
 * is sent and how the reply is read. A test that expects an answer registers a reply for a route,
 * calls through a PlatformClient built on the peer's base URL, then looks at the returned record,
 * the requests the peer kept or the captured log messages. The route has to be registered before
 * the call it answers, and a log capture has to exist before the call it observes. Loops that
 * share one peer register the route again for each case.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "hosted/prompts.hpp"
#include "platform_test_support.hpp"

using namespace tavrin;
using namespace tavrin::hosted;
using namespace tavrin::hosted::test;
using tavrin::testing::FakePlatform;
using tavrin::testing::FakeReply;

namespace {

constexpr const char* prompts_route = "/api/v1/prompts";

} // namespace

// The three calls differ in their optional arguments, so the recorded bodies separate "given but
// empty" from "not given": an empty description or tag list is sent as "" or [], while nullopt
// leaves the key out.
TEST(CreatePrompt, BodyKeysSortedAndOptionalMembersOnlyWhenGiven)
{
    FakePlatform peer;
    peer.route("POST", prompts_route, FakeReply::json(200, data_of({{"id", "prompt:1"}, {"title", "Stored"}})));
    PlatformClient client(peer.base_url(), "tok");

    log::Capture capture;
    auto full = create_prompt(client, "标题", "body", std::string(""), std::vector<std::string>{"b", "a"});
    ASSERT_TRUE(full.has_value()) << full.error().message;
    // The sent title was 标题 but the reply says "Stored", so this shows that the reply's title wins
    // over the argument.
    EXPECT_EQ(*full, (CreatedPrompt{"prompt:1", "Stored"}));
    EXPECT_TRUE(capture.contains("mcp create_prompt title=标题"));
    ASSERT_TRUE(create_prompt(client, "t", "c", std::nullopt, std::vector<std::string>{}).has_value());
    ASSERT_TRUE(create_prompt(client, "t", "c", std::nullopt, std::nullopt).has_value());

    auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // Bodies are compared as raw text, so key order and unescaped UTF-8 both matter. Only the keys
    // are sorted; the tags stay in the caller's order, b before a.
    EXPECT_EQ(seen[0].body,
              R"({"content":"body","description":"","harvest_source":"tavrin","tags":["b","a"],"title":"标题"})");
    EXPECT_EQ(seen[1].body, R"({"content":"c","harvest_source":"tavrin","tags":[],"title":"t"})");
    EXPECT_EQ(seen[2].body, R"({"content":"c","harvest_source":"tavrin","title":"t"})");
}

// A reply member of the wrong type is treated like an absent one, not as an error. A missing id
// becomes "" and a missing title falls back to the title that was sent.
TEST(CreatePrompt, OnlyStringMembersOfTheReplyCount)
{
    struct Case {
        Json data;
        CreatedPrompt expected;
    };
    // The third row holds two edge cases: an id given as a record object is not flattened and
    // yields "", and an empty title is still a string, so it is kept instead of being replaced by
    // "sent". The last three rows show that data which is no object at all still succeeds.
    const std::vector<Case> cases{
        {{{"id", "p1"}, {"title", "T"}, {"extra", 1}}, {"p1", "T"}},
        {{{"id", 42}}, {"", "sent"}},
        {{{"id", {{"tb", "prompt"}, {"id", "x"}}}, {"title", ""}}, {"", ""}},
        {{{"title", 7}}, {"", "sent"}},
        {nullptr, {"", "sent"}},
        {"p1", {"", "sent"}},
        {Json::array({"p1", "T"}), {"", "sent"}},
    };
    FakePlatform peer;
    PlatformClient client(peer.base_url(), "tok");
    for (const auto& c : cases) {
        // Status 201 is used here, and 200 in the other tests, so both must count as success.
        peer.route("POST", prompts_route, FakeReply::json(201, data_of(c.data)));
        auto got = create_prompt(client, "sent", "c", std::nullopt, std::nullopt);
        ASSERT_TRUE(got.has_value()) << c.data.dump() << ": " << got.error().message;
        EXPECT_EQ(*got, c.expected) << c.data.dump();
    }
}

TEST(CreatePrompt, FailuresOfTheExchangeAreTheClients)
{
    FakePlatform peer;
    auto no_token = create_prompt(PlatformClient(peer.base_url(), std::nullopt), "t", "c", std::nullopt, std::nullopt);
    ASSERT_FALSE(no_token.has_value());
    EXPECT_EQ(no_token.error().message, "not authenticated — run `tavrin login` first");
    // The missing token has to be noticed before anything is sent, hence no request at the peer.
    EXPECT_EQ(peer.request_count(), 0u);

    PlatformClient client(peer.base_url(), "tok");
    peer.route("POST", prompts_route, FakeReply::text(401, "bad token"));
    auto refused = create_prompt(client, "t", "c", std::nullopt, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "API error 401: bad token");

    // The reply is valid JSON with status 200 but has no "data" wrapper, which is an error whose
    // message quotes the body.
    peer.route("POST", prompts_route, FakeReply::json(200, {{"id", "p"}}));
    auto no_data = create_prompt(client, "t", "c", std::nullopt, std::nullopt);
    ASSERT_FALSE(no_data.has_value());
    EXPECT_EQ(no_data.error().message, R"(API response missing 'data' field: {"id":"p"})");
}

TEST(SubmitExplore, TheIdIsOnePathSegmentWithoutItsPrefixes)
{
    struct Case {
        std::string_view id;
        std::string_view path;
        std::string_view logged;
    };
    // In the first row both leading prefixes go, leaving "a b/c"; the space becomes %20 and the
    // slash %2F, so the id cannot split into two segments. In "x:prompt:y" the prefix is not at
    // the start and stays. Three dots are an ordinary id, unlike one or two.
    const std::vector<Case> cases{
        {"prompt:prompt:a b/c", "/api/v1/prompts/a%20b%2Fc/submit-explore", "a b/c"},
        {"  prompt:x\t", "/api/v1/prompts/x/submit-explore", "x"},
        {"x:prompt:y", "/api/v1/prompts/x%3Aprompt%3Ay/submit-explore", "x:prompt:y"},
        {"提示", "/api/v1/prompts/%E6%8F%90%E7%A4%BA/submit-explore", "提示"},
        {"a?b#c", "/api/v1/prompts/a%3Fb%23c/submit-explore", "a?b#c"},
        {"...", "/api/v1/prompts/.../submit-explore", "..."},
    };
    for (const auto& c : cases) {
        // A new peer for each case keeps the request count at exactly one and makes requests()[0]
        // belong to this id.
        FakePlatform peer;
        peer.route("POST", std::string(c.path),
                   FakeReply::json(200, data_of({{"system_prompt_id", "sp"}, {"slug", "s"}, {"status", "pending"}})));
        log::Capture capture;
        auto got = submit_explore(PlatformClient(peer.base_url(), "tok"), c.id);
        ASSERT_TRUE(got.has_value()) << c.id << ": " << got.error().message;
        EXPECT_EQ(*got, (ExploreSubmission{"sp", "s", "pending", false})) << c.id;
        ASSERT_EQ(peer.request_count(), 1u) << c.id;
        EXPECT_EQ(peer.requests()[0].body, "{}");
        EXPECT_TRUE(capture.contains("mcp submit_explore id=" + std::string(c.logged))) << c.id;
    }
    // Trimming and stripping may leave nothing at all, and the prefix match is case-sensitive.
    EXPECT_EQ(strip_prompt_prefix(" prompt: "), "");
    EXPECT_EQ(strip_prompt_prefix("Prompt:a"), "Prompt:a");
}

// The page chooses titles and ids: each is logged on its own line, escapes written out.
TEST(PlatformCalls, ValuesFromThePageAreLoggedOnOneLine)
{
    FakePlatform peer;
    peer.route("POST", "/api/v1/prompts", FakeReply::json(200, data_of({{"id", "p1"}, {"title", "t"}})));
    PlatformClient client(peer.base_url(), "tok");
    log::Capture capture;
    ASSERT_TRUE(create_prompt(client, "t\n INFO forged\x1b[31m", "c", std::nullopt, std::nullopt).has_value());
    (void)submit_explore(client, "x\n\a"
                                 "y"); // logged before it is sent
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "mcp create_prompt title=t\\n INFO forged\\u{1b}[31m");
    EXPECT_EQ(lines[1].message, "mcp submit_explore id=x\\n\\u{7}y");
}

// URL handling commonly resolves "." and ".." segments, also when written as %2E, which would turn
// the request to a different path. The ids therefore cover plain, encoded and half-encoded dots,
// and %252E, which decodes to %2E and then to a dot.
TEST(SubmitExplore, DotSegmentIdsAreRefusedBeforeAnyRequest)
{
    for (std::string_view id : {".", "prompt:..", " prompt:%2E%2e ", "prompt:.%2E", "%252E"}) {
        FakePlatform peer;
        log::Capture capture;
        auto got = submit_explore(PlatformClient(peer.base_url(), "tok"), id);
        ASSERT_FALSE(got.has_value()) << id;
        // The message quotes the id after stripping but before decoding, so " prompt:%2E%2e " is
        // reported as "%2E%2e".
        EXPECT_EQ(got.error().message,
                  fmt::format("无效的 id「{}」：\".\" 和 \"..\" 不能用作 id", strip_prompt_prefix(id)));
        EXPECT_EQ(peer.request_count(), 0u) << id;
    }
}

TEST(SubmitExplore, OnlyTypedMembersOfTheReplyCount)
{
    struct Case {
        Json data;
        ExploreSubmission expected;
    };
    // The flag must be a JSON boolean: "true" and 1 both read as false. Null or array data gives
    // an all-default record, not a failure.
    const std::vector<Case> cases{
        {{{"system_prompt_id", "sp"}, {"slug", "s"}, {"status", "ok"}, {"already_submitted", true}},
         {"sp", "s", "ok", true}},
        {{{"system_prompt_id", 5}, {"already_submitted", "true"}}, {"", "", "", false}},
        {{{"slug", nullptr}, {"already_submitted", 1}}, {"", "", "", false}},
        {nullptr, {"", "", "", false}},
        {Json::array(), {"", "", "", false}},
    };
    FakePlatform peer;
    PlatformClient client(peer.base_url(), "tok");
    for (const auto& c : cases) {
        peer.route("POST", "/api/v1/prompts/p/submit-explore", FakeReply::json(200, data_of(c.data)));
        auto got = submit_explore(client, "p");
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, c.expected) << c.data.dump();
    }
    // Unlike the request bodies, these keys are not sorted; they follow the order of the record's
    // members.
    EXPECT_EQ(dump_json(to_json(ExploreSubmission{"a", "b", "c", true})),
              R"({"system_prompt_id":"a","slug":"b","status":"c","already_submitted":true})");
    EXPECT_EQ(dump_json(to_json(CreatedPrompt{"i", "t"})), R"({"id":"i","title":"t"})");
}
