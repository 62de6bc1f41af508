/*
 * Runs the desktop commands for listing suites and agents, testing a connection and recording
 * usage against a local fake platform. Most tests hand a command a loader, which yields fixed
 * settings or a chosen error, and then compare the answer with the requests the peer recorded.
 * Those requests show what was really sent, and whether a refused call stayed off the network. The
 * usage tests also capture log output, because the command, the task and the background call
 * differ in what they log and in when they return. The last test leaves the loader out, so the
 * commands read a real settings file.
 */
#include <gtest/gtest.h>

#include <future>

#include "base/log.hpp"
#include "config/config.hpp"
#include "config/site.hpp"
#include "core/config/config_test_support.hpp"
#include "hosted/platform_commands.hpp"
#include "platform_test_support.hpp"

using namespace tavrin;
using namespace tavrin::hosted;
using namespace tavrin::hosted::test;
using tavrin::testing::FakePlatform;
using tavrin::testing::FakeReply;

namespace {

// The {} takes the base from the settings. Because the template is a variable and not a literal,
// its uses go through fmt::runtime; fmt would otherwise want to check the format at compile time.
const std::string no_token_message = "请先在设置中填写 Orbelwright API Token（当前服务地址：{}）";

// Settings with the active account and a second one, "work".
config::TavrinConfig two_accounts(std::string top_base, std::optional<std::string> top_token,
                                  std::optional<std::string> work_token)
{
    // The two arguments become the top-level base and token. The extra profile's base ends in a
    // slash on purpose, so a case can see whether a stored base is passed on as written.
    auto c = settings_for(std::move(top_base), std::move(top_token));
    c.mcp_profiles.push_back(config::McpProfile{"work", "Work", "http://work.example/", std::move(work_token)});
    return c;
}

TestOrbelwrightArgs args(std::optional<std::string> base, std::optional<std::string> token,
                         std::optional<std::string> profile)
{
    // The order is base, token, profile id. An absent value and a blank one are different inputs
    // here, and the cases below use both.
    return TestOrbelwrightArgs{std::move(base), std::move(token), std::move(profile)};
}

} // namespace

TEST(ListSuitesCommand, AnswersTheFirstPageWithFlattenedIdsAndEveryKey)
{
    FakePlatform peer;
    Json entries = Json::array();
    // The id comes as an object and has to leave as one string, tb and id joined by a colon. This
    // entry has no step_count, which must become 0, while its missing description and updated_at
    // become null.
    entries.push_back({{"id", {{"tb", "task_suite"}, {"id", "abc"}}}, {"title", "Smoke"}, {"tags", {"ci"}}});
    // The other id form, a plain string, passes through unchanged. Missing tags become null and
    // not an empty list, so the caller can tell the two apart.
    entries.push_back({{"id", "plain"}, {"title", "Plain"}, {"step_count", 4}, {"updated_at", "2025-05-01"}});
    peer.route("GET", suites_route, FakeReply::json(200, data_of(entries)));
    auto got = list_suites_command(loader_of(settings_for(peer.base_url(), "tok")));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    // Comparing the dumped text pins the key order and the explicit nulls as well as the values.
    EXPECT_EQ(
        dump_json(*got),
        R"([{"id":"task_suite:abc","title":"Smoke","description":null,"tags":["ci"],"step_count":0,"updated_at":null},)"
        R"({"id":"plain","title":"Plain","description":null,"tags":null,"step_count":4,"updated_at":"2025-05-01"}])");
    // One request means the command stops after the first page of 50 and asks for no further one.
    ASSERT_EQ(peer.request_count(), 1u);
    EXPECT_EQ(peer.requests()[0].query, "page=1&limit=50");

    // Setting a route again for the same method and path replaces its reply. A list without
    // entries must come back as an empty array and not as null or an error.
    peer.route("GET", suites_route, FakeReply::json(200, data_of(Json::array())));
    auto empty = list_suites_command(loader_of(settings_for(peer.base_url(), "tok")));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(dump_json(*empty), "[]");
}

TEST(ListingCommands, FailuresAnswerTheirOwnText)
{
    FakePlatform peer;
    peer.route("GET", suites_route, FakeReply::text(500, "suite store down"));
    // The reply has status 200 and is complete but for one key: the permission stands under
    // write_permission. The failure must therefore come from decoding the entry, and it names the
    // key that was expected.
    peer.route("GET", agents_route,
               FakeReply::json(200, data_of(Json::array({{{"id", "a"},
                                                          {"name", "n"},
                                                          {"task_suite_id", "s"},
                                                          {"trigger_mode", "m"},
                                                          {"write_permission", "w"},
                                                          {"step_strategy", "s"},
                                                          {"failure_policy", "f"}}}))));
    // The first two loaders point at the same peer, so a request wrongly sent without a token
    // would show up in the count at the end.
    auto connected = loader_of(settings_for(peer.base_url(), "tok"));
    auto unsigned_in = loader_of(settings_for(peer.base_url(), std::nullopt));
    auto broken = failing_loader("config.toml: expected a value at line 3");
    std::string no_token = fmt::format(fmt::runtime(no_token_message), peer.base_url());

    struct Case {
        const char* what;
        std::function<Result<Json>()> run;
        std::string error;
    };
    // Both commands go through the same three stages: read the settings, require a token, make the
    // exchange. A stage that fails ends the command with its own text, and the loader's message is
    // passed on without a prefix.
    const Case cases[] = {
        {"suites, settings unreadable", [&] { return list_suites_command(broken); },
         "config.toml: expected a value at line 3"},
        {"suites, no token", [&] { return list_suites_command(unsigned_in); }, no_token},
        {"suites, server error", [&] { return list_suites_command(connected); }, "API error 500: suite store down"},
        {"agents, settings unreadable", [&] { return list_agents_command(broken); },
         "config.toml: expected a value at line 3"},
        {"agents, no token", [&] { return list_agents_command(unsigned_in); }, no_token},
        {"agents, misnamed permission", [&] { return list_agents_command(connected); },
         "failed to deserialize API response: missing field `file_write_permission`"},
    };
    for (const auto& c : cases) {
        auto got = c.run();
        // The ASSERT leaves the test here, so error() is not read from a result that holds a
        // value.
        ASSERT_FALSE(got.has_value()) << c.what;
        EXPECT_EQ(got.error().message, c.error) << c.what;
    }
    EXPECT_EQ(peer.request_count(), 2u); // only the two that had a token went out
}

TEST(ListAgentsCommand, AnswersEveryKeyWithNullsForAbsentOptionals)
{
    FakePlatform peer;
    // Both ids arrive as objects and are flattened separately, to task_agent:n1 and task_suite:s1.
    // The answer has a fixed set of keys: the missing updated_at appears as null, and the extra
    // description is dropped.
    Json entry = {{"id", {{"tb", "task_agent"}, {"id", "n1"}}},
                  {"name", "nightly"},
                  {"task_suite_id", {{"tb", "task_suite"}, {"id", "s1"}}},
                  {"task_suite_title", "Smoke"},
                  {"trigger_mode", "manual"},
                  {"file_write_permission", "never"},
                  {"step_strategy", "sequential"},
                  {"failure_policy", "continue"},
                  {"description", "not passed on"}};
    peer.route("GET", agents_route, FakeReply::json(200, data_of(Json::array({entry}))));
    auto got = list_agents_command(loader_of(settings_for(peer.base_url(), "tok")));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(dump_json(*got),
              R"([{"id":"task_agent:n1","name":"nightly","task_suite_id":"task_suite:s1","task_suite_title":"Smoke",)"
              R"("trigger_mode":"manual","file_write_permission":"never","step_strategy":"sequential",)"
              R"("failure_policy":"continue","updated_at":null}])");
    EXPECT_EQ(peer.requests()[0].query, "page=1&limit=50");
}

TEST(ConnectionTest, ChoosesTheBaseAndTheToken)
{
    // The last resort for a typed token, reached when the top-level base is blank, here two
    // spaces. A typed base of slashes is not blank, so it is taken and neither the settings nor
    // this default is consulted.
    const std::string site(config::DEFAULT_SITE_BASE);
    struct Case {
        const char* what;
        config::TavrinConfig settings;
        TestOrbelwrightArgs args;
        // Holds either a target or a refusal. A typed base is trimmed and loses its trailing
        // slashes, while a stored base keeps them. No base is turned into the canonical site at
        // this stage; PlatformClient does that later.
        Result<ConnectionTarget> expected;
    };
    // A typed token that is not blank is trimmed and used. Its base is the typed one, else that of
    // the profile whose id matches exactly, else the top-level one, so " work " with spaces misses
    // the profile and gets the top-level base. With a blank or absent token the stored credentials
    // are resolved instead: there the id is trimmed, so " work " finds the profile, and an unknown
    // id falls back to the active account. A typed base then replaces the stored one but keeps the
    // stored token. A known profile without a token is refused and does not borrow the active
    // account's.
    const Case cases[] = {
        {"typed token and a bare-domain base", two_accounts("https://top.example", "top-tok", "work-tok"),
         args(" http://orbelwright.com// ", " typed ", "work"), ConnectionTarget{"http://orbelwright.com", "typed"}},
        {"typed token, base from the named profile", two_accounts("https://top.example", "top-tok", std::nullopt),
         args("   ", "typed", "work"), ConnectionTarget{"http://work.example/", "typed"}},
        {"typed token, the profile id is not trimmed", two_accounts("https://top.example", "top-tok", "work-tok"),
         args(std::nullopt, "typed", " work "), ConnectionTarget{"https://top.example", "typed"}},
        {"typed token, unknown profile, top-level base",
         two_accounts("https://top.example", std::nullopt, std::nullopt), args(std::nullopt, "typed", "gone"),
         ConnectionTarget{"https://top.example", "typed"}},
        {"typed token, blank top-level base", two_accounts("  ", std::nullopt, std::nullopt),
         args(std::nullopt, "typed", std::nullopt), ConnectionTarget{site, "typed"}},
        {"typed token, a base of slashes counts", two_accounts("https://top.example", "top-tok", std::nullopt),
         args(" /// ", "typed", std::nullopt), ConnectionTarget{"", "typed"}},
        {"blank token, the named profile's stored credentials",
         two_accounts("https://top.example", "top-tok", " work-tok "), args(std::nullopt, " \t ", "work"),
         ConnectionTarget{"http://work.example/", "work-tok"}},
        {"blank token, stored profile id trimmed by the resolver",
         two_accounts("https://top.example", "top-tok", "work-tok"), args(std::nullopt, std::nullopt, " work "),
         ConnectionTarget{"http://work.example/", "work-tok"}},
        {"no token, typed base with the stored token", two_accounts("https://top.example", "top-tok", std::nullopt),
         args("http://127.0.0.1:9/x/", std::nullopt, std::nullopt),
         ConnectionTarget{"http://127.0.0.1:9/x", "top-tok"}},
        {"args null: the active account", two_accounts("https://top.example/", " top-tok ", "work-tok"),
         TestOrbelwrightArgs{}, ConnectionTarget{"https://top.example/", "top-tok"}},
        {"args null, unknown profile: the active account", two_accounts("https://top.example", "top-tok", "work-tok"),
         args(std::nullopt, std::nullopt, "gone"), ConnectionTarget{"https://top.example", "top-tok"}},
        {"blank token, profile without a token", two_accounts("https://top.example", "top-tok", std::nullopt),
         args(std::nullopt, "", "work"), std::unexpected(Error("账号配置「Work」未设置 Token。请在设置中补全。"))},
        {"nothing stored", two_accounts("", std::nullopt, std::nullopt), TestOrbelwrightArgs{},
         std::unexpected(Error(fmt::format(fmt::runtime(no_token_message), "（未设置服务地址）")))},
    };
    for (const auto& c : cases) {
        // The choice works on settings already loaded, so these cases need neither a peer nor a
        // loader.
        auto got = choose_connection(c.args, c.settings);
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message;
            EXPECT_EQ(*got, *c.expected) << c.what;
        } else {
            ASSERT_FALSE(got.has_value()) << c.what;
            EXPECT_EQ(got.error().message, c.expected.error().message) << c.what;
        }
    }
}

TEST(ConnectionTest, AnswersOneSentenceWithTheBaseAsChosen)
{
    FakePlatform peer;
    // One entry in the reply is what the sentence reports as its count for the page.
    peer.route("GET", suites_route, FakeReply::json(200, data_of(suite_entries(1))));
    auto stored = loader_of(settings_for(peer.base_url(), "stored-tok"));

    // The base is typed with a leading space, two slashes and a trailing space, yet the sentence
    // must show it cleaned. The typed token has to win over the stored one.
    auto typed = test_orbelwright_command(args(" " + peer.base_url() + "// ", "typed-tok", std::nullopt), stored);
    ASSERT_TRUE(typed.has_value()) << typed.error().message;
    EXPECT_EQ(*typed, Json(fmt::format("Orbelwright 连接成功 · {} · 套件列表可读（本页 1 条）", peer.base_url())));
    // Empty arguments fall back to the stored base and token, which the second request's header
    // confirms below.
    auto from_null = test_orbelwright_command(TestOrbelwrightArgs{}, stored);
    ASSERT_TRUE(from_null.has_value()) << from_null.error().message;

    auto seen = peer.requests();
    // The indexing below needs both requests to be there.
    ASSERT_EQ(seen.size(), 2u);
    // A page of one entry is enough to show that the list can be read, so the test asks for no
    // more.
    EXPECT_EQ(seen[0].query, "page=1&limit=1");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer typed-tok");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer stored-tok");

    // An empty list still counts as a working connection, reported with a count of 0.
    peer.route("GET", suites_route, FakeReply::json(200, data_of(Json::array())));
    auto none = test_orbelwright_command(TestOrbelwrightArgs{}, stored);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, Json(fmt::format("Orbelwright 连接成功 · {} · 套件列表可读（本页 0 条）", peer.base_url())));

    // A rejected exchange is wrapped in a sentence that names the base, and the peer's body
    // follows the status unchanged. The base is typed with a trailing slash here and shown without
    // it.
    peer.route("GET", suites_route, FakeReply::json(401, {{"error", "invalid token"}}));
    auto rejected = test_orbelwright_command(args(peer.base_url() + "/", "wrong", std::nullopt), stored);
    ASSERT_FALSE(rejected.has_value());
    // The doubled braces are fmt's escape for literal ones, so the expected text ends in a plain
    // JSON object.
    EXPECT_EQ(rejected.error().message,
              fmt::format(R"(Orbelwright 连接失败（{}）: API error 401: {{"error":"invalid token"}})",
                          peer.base_url()));
}

TEST(ConnectionTest, SettingsErrorsComeUnwrapped)
{
    // Base and token are both typed, yet the settings are read first, so an unreadable file ends
    // the command. Its message comes without the connection-failed sentence, since no connection
    // was tried.
    auto unreadable = test_orbelwright_command(args("http://127.0.0.1:9", "t", std::nullopt),
                                               failing_loader("config.toml is not readable"));
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().message, "config.toml is not readable");
    // A stored token of two spaces counts as none. The refusal comes from choosing the connection,
    // so it too is left unwrapped.
    auto no_token = test_orbelwright_command(TestOrbelwrightArgs{}, loader_of(settings_for("https://p.example", "  ")));
    ASSERT_FALSE(no_token.has_value());
    EXPECT_EQ(no_token.error().message, fmt::format(fmt::runtime(no_token_message), "https://p.example"));
}

TEST(TrackUsageCommand, TrimsTheActionAndPreparesTheContext)
{
    FakePlatform peer;
    // The command answers null whether or not the record succeeds, so what this test really checks
    // is the bodies the peer received.
    peer.route("POST", usage_route, FakeReply::text(204, ""));
    auto load = loader_of(settings_for(peer.base_url(), "tok"));
    struct Case {
        const char* action;
        Json context;
        const char* body;
    };
    // The action is trimmed. A null context becomes an object holding just the client name, and an
    // object without a client gains one, but a client already given is kept: "other" stays
    // "other". Text, numbers and lists go out as they are. Object keys leave in sorted order, so
    // tools and from arrive as client, from, tools.
    const Case cases[] = {
        {"  tavrin_chat_done \t", Json(nullptr),
         R"({"action":"tavrin_chat_done","context":{"client":"tavrin-desktop"}})"},
        {"a", *parse_json(R"({"tools": "read_file", "from": "chat"})"),
         R"({"action":"a","context":{"client":"tavrin-desktop","from":"chat","tools":"read_file"}})"},
        {"a", *parse_json(R"({"client": "other", "z": "1"})"),
         R"({"action":"a","context":{"client":"other","z":"1"}})"},
        {"a", Json("plain text"), R"({"action":"a","context":"plain text"})"},
        {"a", Json(5), R"({"action":"a","context":5})"},
        {"a", *parse_json("[1]"), R"({"action":"a","context":[1]})"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(track_usage_command(c.action, c.context, load).is_null()) << c.action;
    auto seen = peer.requests();
    // Calls are made one after another, so request i belongs to case i. The size check keeps the
    // index within the table.
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].body, cases[i].body);
}

TEST(TrackUsageCommand, AnswersNullAndSendsNothingWhenItCannot)
{
    FakePlatform peer;
    peer.route("POST", usage_route, FakeReply::text(500, "boom"));
    // Capturing starts before the first call, so the final check covers all four of them.
    log::Capture capture;
    // Three ways to have nothing to send: an action that is blank after trimming, settings that
    // cannot be read, and settings without a token.
    EXPECT_TRUE(track_usage_command("   ", Json(nullptr), loader_of(settings_for(peer.base_url(), "tok"))).is_null());
    EXPECT_TRUE(track_usage_command("a", Json(nullptr), failing_loader("unreadable")).is_null());
    EXPECT_TRUE(
        track_usage_command("a", Json(nullptr), loader_of(settings_for(peer.base_url(), std::nullopt))).is_null());
    EXPECT_EQ(peer.request_count(), 0u);
    // A failed record is still null, and the command logs nothing about it.
    EXPECT_TRUE(track_usage_command("a", Json(nullptr), loader_of(settings_for(peer.base_url(), "tok"))).is_null());
    EXPECT_EQ(peer.request_count(), 1u);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(TrackUsageTask, AFailedRecordIsOneDebugLine)
{
    // The failure line is written at debug level, so the filter has to be opened that far first.
    // The end of the test sets the default filter again for the tests that follow.
    log::init({.output = log::Output::stderr_stream, .filter = log::Filter::from_env_value("debug"), .colour = false});
    FakePlatform peer;
    peer.route("POST", usage_route, FakeReply::text(500, "boom"));
    {
        // Each block has its own capture, so the second one starts without the line from the
        // first.
        log::Capture capture;
        // Unlike the command, the task does not trim the action: its spaces show up both in the
        // log line and in the body sent. The context is prepared in the same way, with the client
        // name added.
        track_usage_task(" tavrin_suite_run ", *parse_json(R"({"task_suite_id": "s1"})"),
                         loader_of(settings_for(peer.base_url(), "tok")));
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].target, "tavrin_desktop::commands");
        EXPECT_EQ(lines[0].level, log::Level::debug);
        EXPECT_EQ(lines[0].message, "usage track skipped/failed error=API error 500: boom action= tavrin_suite_run ");
        ASSERT_EQ(peer.request_count(), 1u);
        EXPECT_EQ(peer.requests()[0].body,
                  R"({"action":" tavrin_suite_run ","context":{"client":"tavrin-desktop","task_suite_id":"s1"}})");
    }
    {
        // Settings that cannot be read or hold no token end the task without a word.
        log::Capture capture;
        track_usage_task("a", Json::object(), failing_loader("unreadable"));
        track_usage_task("a", Json::object(), loader_of(settings_for(peer.base_url(), std::nullopt)));
        EXPECT_TRUE(capture.lines().empty());
        // Still the one request from the block above; neither of these calls added another.
        EXPECT_EQ(peer.request_count(), 1u);
    }
    // No value stands for an unset variable, which selects the default filter.
    log::init(
        {.output = log::Output::stderr_stream, .filter = log::Filter::from_env_value(std::nullopt), .colour = false});
}

TEST(TrackUsageBackground, ReturnsBeforeReadingTheSettingsAndNobodyWaits)
{
    log::init({.output = log::Output::stderr_stream, .filter = log::Filter::from_env_value("debug"), .colour = false});
    FakePlatform peer;
    peer.route("POST", usage_route, FakeReply::text(500, "boom"));
    auto settings = settings_for(peer.base_url(), "tok");
    std::promise<void> release;
    // A shared_future can be copied, and so can a lambda that holds one. Capturing a plain future
    // would make the loader move-only.
    std::shared_future<void> released = release.get_future().share();
    // The captures are copies, so the background task does not reach into this test's locals. The
    // wait is limited to ten seconds: if the release never comes, the loader fails and the task
    // ends instead of hanging.
    ConfigLoader held = [settings, released]() -> Result<config::TavrinConfig> {
        if (released.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return fail("never released");
        return settings;
    };

    log::Capture capture;
    // Had the call read the settings on this thread, it would sit here for the full ten seconds,
    // because the release comes only afterwards. The loader would then fail and no request would
    // follow.
    track_usage_background("tavrin_agent_run", *parse_json(R"({"source": "nightly", "from": "agent"})"), held);
    // It returned while its task still waits for the settings.
    EXPECT_EQ(peer.request_count(), 0u);
    // From here the loader can return and the task goes on to send its record.
    release.set_value();
    // The request is made on another thread, so the test waits for it before looking at the body.
    ASSERT_TRUE(peer.wait_for_requests(1, std::chrono::seconds(10)));
    EXPECT_EQ(
        peer.requests()[0].body,
        R"({"action":"tavrin_agent_run","context":{"client":"tavrin-desktop","from":"agent","source":"nightly"}})");
    // The line is logged after the peer's 500 has come back, which is later than the moment the
    // peer counts the request. The test therefore polls for it, for ten seconds at most.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (capture.lines().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // room for a second line, were there one
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "usage track skipped/failed error=API error 500: boom action=tavrin_agent_run");
    log::init(
        {.output = log::Output::stderr_stream, .filter = log::Filter::from_env_value(std::nullopt), .colour = false});
}

TEST(PlatformCommands, ReadTheSettingsFileAfreshAndNeverWriteIt)
{
    // The commands below are called without a loader and so read the settings file kept under this
    // home.
    config::test::ConfigHome home;
    FakePlatform peer;
    peer.route("GET", suites_route, FakeReply::json(200, data_of(suite_entries(2))));
    peer.route("GET", agents_route, FakeReply::json(200, data_of(Json::array())));
    peer.route("POST", usage_route, FakeReply::text(204, ""));
    auto settings_with = [&](const std::string& token) {
        return fmt::format("api_base = \"{}\"\napi_token = \"{}\"\n", peer.base_url(), token);
    };
    home.write(settings_with("first-token"));
    ASSERT_TRUE(config::load_config().has_value()); // settles what a load itself writes
    const std::string before = home.read();
    // The time is checked as well as the text, since rewriting the file with the same content
    // would still move it.
    const auto stamp = std::filesystem::last_write_time(home.file());

    // These four commands make one request each; they are the first four entries in the peer's
    // record.
    ASSERT_TRUE(list_suites_command().has_value());
    ASSERT_TRUE(list_agents_command().has_value());
    ASSERT_TRUE(test_orbelwright_command(TestOrbelwrightArgs{}).has_value());
    EXPECT_TRUE(track_usage_command("a", Json(nullptr)).is_null());
    EXPECT_EQ(home.read(), before);
    EXPECT_EQ(std::filesystem::last_write_time(home.file()), stamp);

    // The next command sees a change made in between.
    auto changed = config::update_config([](config::TavrinConfig& c) -> Result<void> {
        c.api_token = "second-token";
        config::sync_active_account_profile(c);
        return {};
    });
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    ASSERT_TRUE(list_suites_command().has_value());
    auto seen = peer.requests();
    // Four requests from before the change and one after it. Settings cached between commands
    // would make the fifth carry the first token.
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(seen[i].header("authorization"), "Bearer first-token") << seen[i].path;
    EXPECT_EQ(seen[4].header("authorization"), "Bearer second-token");
}
