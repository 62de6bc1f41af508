// create_prompt and submit_explore through the dispatcher, against the fake platform.
#include <gtest/gtest.h>

#include "app/hosted/platform_texts.hpp"
#include "app_test_support.hpp"
#include "base/utf8.hpp"
#include "config/load.hpp"
#include "fake_platform.hpp"

using namespace tavrin;
using namespace tavrin::app;
using tavrin::app::test::TestApp;
using tavrin::testing::FakePlatform;
using tavrin::testing::FakeReply;

namespace {

// Follows the two prompt commands from their JSON arguments to the HTTP request and back to the
// answer. A test that talks to the platform starts a FakePlatform, saves an account that points at
// its address, sets a reply for a route, and then compares both the command's answer and the
// request the platform recorded. The same address and token go into the top-level settings and
// into the active profile, so these tests do not tell which of the two a command reads.
void save_account(const std::string& base, std::optional<std::string> token)
{
    config::TavrinConfig c;
    c.api_base = base;
    c.api_token = token;
    c.mcp_profiles = {config::McpProfile{"default", "Orbelwright", base, token}};
    c.active_mcp_id = "default";
    ASSERT_TRUE(c.save().has_value());
}

// Both commands take their fields inside an "args" member, the name that also shows up in the
// message for a missing field.
std::string prompt_args(const Json& args)
{
    return dump_json(Json{{"args", args}});
}

// Platform replies carry their payload under "data"; passing nullptr gives a reply whose "data" is
// null.
Json data_of(Json payload)
{
    return Json{{"data", std::move(payload)}};
}

} // namespace

TEST(CreatePromptCommand, RefusesBlankTextsBeforeReadingAnything)
{
    TestApp app;
    struct Case {
        Json args;
        std::string_view error;
    };
    // The first case has two blank texts and gets the title's error, so the title is checked
    // first. U+3000, the ideographic space, counts as blank too, which a trim of ASCII blanks
    // alone would miss.
    const std::vector<Case> cases{
        {{{"title", " \n"}, {"content", "\t"}}, texts::title_empty},
        {{{"title", "\u3000"}, {"content", "x"}}, texts::title_empty},
        {{{"title", "t"}, {"content", "\r\n "}}, texts::content_empty},
    };
    // No settings file is needed for a refusal: nothing is read.
    for (const auto& c : cases) {
        auto answer = app("create_prompt", prompt_args(c.args));
        EXPECT_FALSE(answer.ok) << c.args.dump();
        EXPECT_EQ(answer.value, Json(std::string(c.error))) << c.args.dump();
    }
    // An absent field fails while the arguments are decoded, so its message names the command and
    // the field instead of using the text for blank content.
    auto missing = app("create_prompt", prompt_args({{"title", "t"}}));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, Json("invalid args `args` for command `create_prompt`: missing field `content`"));
}

TEST(CreatePromptCommand, SendsTrimmedCutTextsAndAnswersIdAndTitle)
{
    FakePlatform peer;
    TestApp app;
    save_account(peer.base_url(), "tok-p");

    // The character takes three bytes in UTF-8, so the title is 300 characters but 900 bytes long.
    // A cut that counted bytes would keep 85 characters instead of 255.
    std::string long_title;
    for (int i = 0; i < 300; ++i)
        long_title += "题";
    std::string long_content(6000, 'c');
    peer.route("POST", "/api/v1/prompts", FakeReply::json(200, data_of(nullptr)));
    // Trimming has to come before cutting. Cut first, the two leading blanks of the title would
    // use up two of the 255 places and leave 253 characters, and the content would end up with
    // 4998 instead of 5000.
    auto answer = app("create_prompt", prompt_args({{"title", "\n " + long_title + " \n"},
                                                    {"content", "\n\n" + long_content + "\n"},
                                                    {"description", "来自 Tavrin 会话"},
                                                    {"tags", Json::array()}}));
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    std::string cut_title = std::string(utf8::cut_chars(long_title, 255));
    ASSERT_EQ(utf8::char_count(cut_title), 255u);
    // "data" null: no id, and the title that was sent.
    EXPECT_EQ(dump_json(answer.value), dump_json(Json{{"id", ""}, {"title", cut_title}}));

    ASSERT_EQ(peer.request_count(), 1u);
    auto sent = peer.requests()[0];
    EXPECT_EQ(sent.header("authorization"), "Bearer tok-p");
    Json body = sent.json();
    EXPECT_EQ(body["title"], cut_title);
    EXPECT_EQ(body["content"], std::string(5000, 'c'));
    // An empty list that was given is sent as an empty list; only tags that were not given are
    // left out, as the second request below shows.
    EXPECT_EQ(body["tags"], Json::array());
    EXPECT_EQ(body["description"], "来自 Tavrin 会话");
    EXPECT_EQ(sent.body.substr(0, 11), R"({"content":)"); // keys in ascending order

    peer.route("POST", "/api/v1/prompts", FakeReply::json(200, data_of({{"id", "prompt:9"}, {"title", "Saved"}})));
    answer = app("create_prompt", prompt_args({{"title", "t"}, {"content", "c"}, {"description", nullptr}}));
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(dump_json(answer.value), R"({"id":"prompt:9","title":"Saved"})");
    // The null description and the absent tags do not appear in the body, while harvest_source is
    // added by the command. The platform keeps earlier requests, hence index 1.
    EXPECT_EQ(peer.requests()[1].body, R"({"content":"c","harvest_source":"tavrin","title":"t"})");
}

TEST(CreatePromptCommand, WithoutATokenNothingIsSent)
{
    FakePlatform peer;
    TestApp app;
    save_account(peer.base_url(), std::nullopt);
    auto answer = app("create_prompt", prompt_args({{"title", "t"}, {"content", "c"}}));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json("请先在设置中填写 Orbelwright API Token（当前服务地址：" + peer.base_url() + "）"));
    // The missing token is noticed before any connection is made.
    EXPECT_EQ(peer.request_count(), 0u);
}

TEST(SubmitExploreCommand, TheIdIsCheckedThenSentAsOneSegment)
{
    FakePlatform peer;
    TestApp app;
    save_account(peer.base_url(), "tok");
    // The "prompt:" prefix is removed as often as it occurs, so the last id is empty after two
    // removals and is refused like a blank one.
    for (const char* blank : {"  ", "prompt:", " prompt:prompt: "}) {
        auto answer = app("submit_explore", prompt_args({{"prompt_id", blank}}));
        EXPECT_FALSE(answer.ok) << blank;
        EXPECT_EQ(answer.value, Json(std::string(texts::prompt_id_empty))) << blank;
    }
    EXPECT_EQ(peer.request_count(), 0u);

    // The id " prompt:prompt:a b/c " is reduced to "a b/c". Its space becomes %20 and its slash
    // %2F; a plain slash would split the id into two path segments and miss this route.
    peer.route("POST", "/api/v1/prompts/a%20b%2Fc/submit-explore",
               FakeReply::json(200, data_of({{"system_prompt_id", "sp:1"},
                                             {"slug", "a-b-c"},
                                             {"status", "pending"},
                                             {"already_submitted", "true"}})));
    auto answer = app("submit_explore", prompt_args({{"prompt_id", " prompt:prompt:a b/c "}}));
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // already_submitted arrives as the string "true" and comes out false, since only a JSON
    // boolean is taken. The comparison is made on text, so the order of the members counts as
    // well.
    EXPECT_EQ(dump_json(answer.value),
              R"({"system_prompt_id":"sp:1","slug":"a-b-c","status":"pending","already_submitted":false})");
    ASSERT_EQ(peer.request_count(), 1u);
    // The request has no fields to send, but its body is still an empty JSON object.
    EXPECT_EQ(peer.requests()[0].body, "{}");

    peer.route("POST", "/api/v1/prompts/x/submit-explore", FakeReply::text(401, "expired"));
    answer = app("submit_explore", prompt_args({{"prompt_id", "x"}}));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json("API error 401: expired"));
}
