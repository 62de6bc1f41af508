// test_connection: which key, address and model a test uses, the request it sends, and
// what each kind of answer becomes, against the fake chat-completions peer.
#include <gtest/gtest.h>

#include "app/settings/model_test.hpp"
#include "app/settings/settings_texts.hpp"
#include "config/config.hpp"
#include "fake_llm.hpp"
#include "settings_test_support.hpp"
#include "testing/loopback.hpp"

namespace tavrin::app {
void PrintTo(const ModelTestTarget& t, std::ostream* os)
{
    *os << "{base=" << t.api_base << " key=" << t.api_key << " model=" << t.model
        << " no_thinking=" << t.disable_thinking << "}";
}
} // namespace tavrin::app

namespace {

using namespace tavrin;
using namespace tavrin::app;
using namespace std::chrono_literals;
using tavrin::app::test::SettingsApp;
using tavrin::testing::FakeAnswer;
using tavrin::testing::FakeLlm;

const std::string bad_key(texts::model_test_bad_key);
const std::string bad_model(texts::model_test_bad_model);

config::TavrinConfig settings()
{
    config::TavrinConfig c;
    c.llm_api_base = "https://top.example/v1";
    c.llm_api_key = " top-key ";
    c.llm_model = "top-model";
    c.llm_profiles = {
        {"p", "P", "openai", "https://p.example/v1/", std::string(" p-key "), "p-model"},
        {"nokey", "N", "openai", "https://n.example", std::nullopt, "n-model"},
        {"blankkey", "B", "openai", "https://b.example", std::string("  "), "b-model"},
        {"nobase", "E", "openai", "", std::string("e-key"), "e-model"},
        {"ds", "D", "deepseek", "https://API.DeepSeek.COM///", std::string("d-key"), "deepseek-reasoner"},
    };
    return c;
}

TEST(ModelTest, WhatATestUses)
{
    struct Case {
        const char* what;
        ModelTestOverrides overrides;
        ModelTestTarget expected;
    };
    const std::vector<Case> cases{
        {"nothing given: the top-level settings, key trimmed",
         {},
         {"https://top.example/v1", "top-key", "top-model", false}},
        {"a profile's stored key is sent as stored; its base loses the trailing slash",
         {.profile_id = std::string(" p ")},
         {"https://p.example/v1", " p-key ", "p-model", false}},
        {"typed values win and are trimmed",
         {std::string("  typed-key "), std::string(" https://typed.example/v1/// "), std::string(" typed-model "),
          std::string("p")},
         {"https://typed.example/v1", "typed-key", "typed-model", false}},
        {"blank overrides count as not given",
         {std::string(" "), std::string(""), std::string("\t"), std::string("p")},
         {"https://p.example/v1", " p-key ", "p-model", false}},
        {"a profile without a key borrows the top-level one",
         {.profile_id = std::string("nokey")},
         {"https://n.example", "top-key", "n-model", false}},
        {"a blank stored key too",
         {.profile_id = std::string("blankkey")},
         {"https://b.example", "top-key", "b-model", false}},
        {"an empty stored base stays empty", {.profile_id = std::string("nobase")}, {"", "e-key", "e-model", false}},
        {"an unknown profile is no profile",
         {.profile_id = std::string("gone")},
         {"https://top.example/v1", "top-key", "top-model", false}},
        {"retired DeepSeek names are replaced and thinking is turned off",
         {.profile_id = std::string("ds")},
         {"https://API.DeepSeek.COM", "d-key", "deepseek-v4-flash", true}},
        {"a deepseek- model anywhere turns thinking off",
         {.llm_model = std::string("deepseek-chat")},
         {"https://top.example/v1", "top-key", "deepseek-v4-flash", true}},
        {"letter case matters for the model rule",
         {.llm_model = std::string("DeepSeek-Chat")},
         {"https://top.example/v1", "top-key", "DeepSeek-Chat", false}},
        {"but not for the address rule",
         {.llm_api_base = std::string("http://proxy/DEEPSEEK.COM/v1"), .llm_model = std::string("DeepSeek-Chat")},
         {"http://proxy/DEEPSEEK.COM/v1", "top-key", "DeepSeek-Chat", true}},
        {"the prefix alone is a DeepSeek name",
         {.llm_model = std::string("deepseek-")},
         {"https://top.example/v1", "top-key", "deepseek-", true}},
    };
    const auto config = settings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto target = resolve_model_test(config, c.overrides);
        ASSERT_TRUE(target) << target.error().message;
        EXPECT_EQ(*target, c.expected);
    }

    auto keyless = config;
    keyless.llm_api_key = "   ";
    for (const ModelTestOverrides& o : {ModelTestOverrides{}, ModelTestOverrides{.profile_id = std::string("nokey")}}) {
        auto target = resolve_model_test(keyless, o);
        ASSERT_FALSE(target);
        EXPECT_EQ(target.error().message, "请先填写 API Key");
    }
}

Json test_args(const std::string& base, const std::string& model = "m-1", const std::string& key = "sk-test")
{
    return Json{{"args", {{"llm_api_base", base}, {"llm_model", model}, {"llm_api_key", key}}}};
}

TEST(ModelTestCommand, SendsOneSmallRequest)
{
    SettingsApp s;
    FakeLlm fake;
    fake.push(FakeAnswer::completion("ok"));
    fake.push(FakeAnswer::completion("ok"));
    EXPECT_EQ(s.ok("test_connection", test_args(fake.base_url() + "//", "gpt-x", " sk-typed ")), Json(true));
    EXPECT_EQ(s.ok("test_connection", test_args(fake.base_url(), "deepseek-chat")), Json(true));

    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/chat/completions");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer sk-typed");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].body,
              R"({"max_tokens":5,"messages":[{"content":"say ok","role":"user"}],"model":"gpt-x","stream":false})");
    EXPECT_EQ(seen[1].body, R"({"max_tokens":5,"messages":[{"content":"say ok","role":"user"}],)"
                            R"("model":"deepseek-v4-flash","stream":false,"thinking":{"type":"disabled"}})");
}

TEST(ModelTestCommand, StoredSettingsAreUsedWhenNothingIsTyped)
{
    SettingsApp s;
    FakeLlm fake;
    s.write_settled("llm_provider = \"openai\"\nllm_api_base = \"" + fake.base_url() +
                    "\"\nllm_api_key = \"sk-stored\"\nllm_model = \"stored-model\"\n");
    fake.push(FakeAnswer::completion("ok"));
    EXPECT_EQ(s.ok("test_connection", Json{{"args", nullptr}}), Json(true));
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests()[0].header("authorization"), "Bearer sk-stored");
    EXPECT_EQ(fake.requests()[0].json()["model"], "stored-model");

    // Without any key nothing is sent.
    s.write_settled("llm_provider = \"openai\"\nllm_api_base = \"" + fake.base_url() + "\"\n");
    EXPECT_EQ(s.err("test_connection"), "请先填写 API Key");
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST(ModelTestCommand, EveryAnswerBecomesTrueOrOneMessage)
{
    const std::string long_page = "<html><body>" + std::string(150, 'x') + "</body></html>"; // 161 characters
    struct Case {
        const char* what;
        FakeAnswer answer;
        std::string expected; // empty: success
    };
    std::vector<Case> cases{
        {"any 2xx, whatever its body", FakeAnswer::plain(201, R"({"error":{"message":"invalid api key"}})"), ""},
        {"401 without a body", FakeAnswer::plain(401, ""), bad_key},
        {"401 with any body", FakeAnswer::plain(401, "model not found"), bad_key},
        {"403 saying Unauthorized", FakeAnswer::plain(403, R"({"detail":"Unauthorized"})"), bad_key},
        {"an authentication phrase", FakeAnswer::plain(400, "Authentication Fails, your key is bad"), bad_key},
        {"404 for the model", FakeAnswer::plain(404, R"({"error":{"message":"The model `m-1` was not found"}})"),
         bad_model},
        {"a model that does not exist", FakeAnswer::plain(400, "MODEL m-1 does not exist"), bad_model},
        {"invalid_model", FakeAnswer::plain(400, R"({"error":{"code":"invalid_model"}})"), bad_model},
        {"404 without the word model is quoted", FakeAnswer::plain(404, "  page not found \n"),
         "模型连接失败: page not found"},
        {"400 whose JSON error text mentions authentication",
         FakeAnswer::plain(400, R"({"error":{"message":"AUTHENTICATION required"}})"), bad_key},
        {"a top-level message naming the api key", FakeAnswer::plain(400, R"({"message":"Missing API Key header"})"),
         bad_key},
        {"a JSON error text of another kind is quoted",
         FakeAnswer::plain(400, R"({"error":{"message":"quota exceeded"}})"),
         R"(模型连接失败: {"error":{"message":"quota exceeded"}})"},
        {"500 with an empty body", FakeAnswer::plain(500, ""), "模型连接失败（HTTP 500）"},
        {"a blank body", FakeAnswer::plain(502, " \r\n\t "), "模型连接失败（HTTP 502）"},
        {"160 characters are quoted",
         FakeAnswer::plain(
             503,
             std::string(80, 'a') +
                 [] {
        std::string s;
        for (int i = 0; i < 80; ++i)
            s += "é";
        return s;
             }()),
         "模型连接失败: " + std::string(80, 'a') +
             [] {
        std::string s;
        for (int i = 0; i < 80; ++i)
            s += "é";
        return s;
         }()},
        {"161 characters are not", FakeAnswer::plain(503, long_page, "text/html"), "模型连接失败（HTTP 503）"},
        };
    // A body that breaks off counts as empty, even when what came would have matched.
    FakeAnswer broken;
    broken.status = 500;
    broken.content_type = "text/plain";
    broken.steps = {{"invalid api key"}};
    broken.reset = true;
    cases.push_back({"a body that cannot be read", broken, "模型连接失败（HTTP 500）"});

    SettingsApp s;
    FakeLlm fake;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.push(c.answer);
        auto answer =
            app::test::invoke(*s.app.dispatcher, "test_connection", InvokePayload{test_args(fake.base_url())});
        if (c.expected.empty()) {
            EXPECT_TRUE(answer.ok) << answer.value.dump();
            EXPECT_EQ(answer.value, Json(true));
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, Json(c.expected));
        }
    }
    EXPECT_EQ(fake.request_count(), cases.size());
}

TEST(ModelTestCommand, NoAnswerIsASendingFailure)
{
    SettingsApp s;
    const std::string closed = "http://127.0.0.1:" + std::to_string(tavrin::testing::unused_loopback_port()) + "/v1";
    auto refused = s.err("test_connection", test_args(closed));
    EXPECT_TRUE(refused.starts_with("模型连接失败: ")) << refused;
    EXPECT_GT(refused.size(), std::string_view("模型连接失败: ").size());
    EXPECT_EQ(refused.find("sk-test"), std::string::npos);

    // An empty typed base falls back to the stored one; with that empty too only the
    // path is left: no URL to send to. (The built-in base would reach a real host.)
    s.write_settled("llm_provider = \"openai\"\nllm_api_base = \"\"\n");
    auto no_url = s.err("test_connection", test_args(""));
    EXPECT_TRUE(no_url.starts_with("模型连接失败: ")) << no_url;

    // A key that cannot be a header value never reaches the wire, nor the message.
    FakeLlm fake;
    auto bad = s.err("test_connection", test_args(fake.base_url(), "m", "sk\nInjected: 1"));
    EXPECT_TRUE(bad.starts_with("模型连接失败: ")) << bad;
    EXPECT_EQ(bad.find("Injected"), std::string::npos);
    EXPECT_EQ(fake.request_count(), 0u);

    // An endpoint that accepts and never answers ends at the bound, reported the same way.
    FakeAnswer silent = FakeAnswer::completion("late");
    silent.head_delay = 600s;
    fake.push(silent);
    auto started = std::chrono::steady_clock::now();
    auto timed_out = run_model_test({fake.base_url(), "k", "m", false}, {.timeout = 500ms});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    ASSERT_FALSE(timed_out);
    EXPECT_TRUE(timed_out.error().message.starts_with("模型连接失败: ")) << timed_out.error().message;
}

TEST(ModelTestCommand, ALoadFailureIsPassedOn)
{
    SettingsApp s;
    s.write("llm_model = [unterminated\n");
    auto expected = config::load_config();
    ASSERT_FALSE(expected);
    EXPECT_EQ(s.err("test_connection"), expected.error().message);
}

} // namespace
