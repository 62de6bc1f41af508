/*
 * Checks which address, key and model a caller ends up with when the settings hold both top-level
 * values and a list of profiles. The tests build a TavrinConfig in memory and pass it to
 * resolve_llm_settings or resolve_account_credentials with an optional profile id. A profile that
 * is found is used whole: if its key is missing, the result is an error and not the top-level key.
 * A blank or unknown id leads to the top level instead.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"

using namespace tavrin::config;

namespace {

using Opt = std::optional<std::string_view>;

// The top level repeats the values of the "active" profile. Profile "p" has blanks around its base
// and key, so that trimming shows. "nokey" and "blank" lack a usable key in two ways, absent and
// blanks only, and "blank" has no name either. Callers get a fresh copy and may change it.
TavrinConfig settings()
{
    TavrinConfig c;
    c.llm_provider = "deepseek";
    c.llm_api_base = "https://top.example";
    c.llm_api_key = "top-key";
    c.llm_model = "top-model";
    c.active_profile_id = "active";
    c.llm_profiles = {LlmProfile{"active", "Active", "deepseek", "https://top.example", "top-key", "top-model"},
                      LlmProfile{"p", "Pretty", "openai", " https://p.example/ ", "  p-key  ", "p-model"},
                      LlmProfile{"nokey", "No Key", "openai", "https://n", std::nullopt, "m"},
                      LlmProfile{"blank", "", "openai", "https://n", "   ", "m"}};
    return c;
}

TEST(ResolveLlmSettings, ChosenProfileThenTopLevel)
{
    struct Case {
        const char* name;
        Opt profile, model;
        LlmSettings expected;
    };
    // Expected values are provider, base, key, model and profile id. The id " p " is found after
    // trimming, while "P" is not, since case counts. A model override is trimmed first and then
    // migrated: " deepseek-chat " becomes "deepseek-v4-flash".
    const Case cases[] = {
        {"top level",
         std::nullopt,
         std::nullopt,
         {"deepseek", "https://top.example", "top-key", "top-model", "active"}},
        {"chosen profile, key trimmed, base as stored",
         " p ",
         std::nullopt,
         {"openai", " https://p.example/ ", "p-key", "p-model", "p"}},
        {"model override", "p", " other ", {"openai", " https://p.example/ ", "p-key", "other", "p"}},
        {"retired model override",
         std::nullopt,
         " deepseek-chat ",
         {"deepseek", "https://top.example", "top-key", "deepseek-v4-flash", "active"}},
        {"blank override counts as none",
         std::nullopt,
         "   ",
         {"deepseek", "https://top.example", "top-key", "top-model", "active"}},
        {"unknown profile falls back silently",
         "nobody",
         std::nullopt,
         {"deepseek", "https://top.example", "top-key", "top-model", "active"}},
        {"profile ids are exact",
         "P",
         std::nullopt,
         {"deepseek", "https://top.example", "top-key", "top-model", "active"}},
        {"blank profile id counts as none",
         "  ",
         std::nullopt,
         {"deepseek", "https://top.example", "top-key", "top-model", "active"}},
    };
    for (const auto& c : cases) {
        auto r = resolve_llm_settings(settings(), c.profile, c.model);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        EXPECT_EQ(*r, c.expected) << c.name;
    }

    TavrinConfig empty_key = settings();
    // An empty top-level key still counts as set, so resolving succeeds and hands it on; the
    // absent key in the Failures test is what gives an error. Without an active id the result
    // names no profile.
    empty_key.llm_api_key = "";
    empty_key.active_profile_id.reset();
    auto r = resolve_llm_settings(empty_key, std::nullopt, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->api_key, "");
    EXPECT_FALSE(r->profile_id);
}

TEST(ResolveLlmSettings, Failures)
{
    EXPECT_EQ(resolve_llm_settings(settings(), "nokey", std::nullopt).error().message,
              "模型配置「No Key」未设置 API Key。请在设置中补全密钥。");
    // This profile's name is empty, so the message shows its id instead.
    EXPECT_EQ(resolve_llm_settings(settings(), "blank", std::nullopt).error().message,
              "模型配置「blank」未设置 API Key。请在设置中补全密钥。");
    TavrinConfig no_key = settings();
    no_key.llm_api_key.reset();
    EXPECT_EQ(resolve_llm_settings(no_key, std::nullopt, "m").error().message,
              "No LLM API key configured.\nSet it with:\n  tavrin config set llm_api_key <your-key>\n"
              "  or export TAVRIN_LLM_API_KEY=<your-key>");
    // A chosen profile's key is not needed for the top-level failure, and vice versa.
    EXPECT_TRUE(resolve_llm_settings(no_key, "p", std::nullopt));
}

TEST(ResolveAccountCredentials, ChosenProfileThenTopLevel)
{
    TavrinConfig c;
    c.api_base = "https://top.example";
    c.api_token = "  top-tok ";
    c.active_mcp_id = "a";
    c.mcp_profiles = {McpProfile{"a", "A", "https://top.example", "top-tok"}, McpProfile{"b", "B", "", " b-tok "},
                      McpProfile{"none", "", "https://n", std::nullopt}};
    struct Case {
        const char* name;
        Opt profile;
        AccountCredentials expected;
    };
    // Profile "b" has an empty base, and the result keeps it empty: nothing is borrowed from the
    // top level once a profile is found.
    const Case cases[] = {
        {"top level, token trimmed", std::nullopt, {"https://top.example", "top-tok", "a"}},
        {"chosen profile keeps its own blank base", " b ", {"", "b-tok", "b"}},
        {"unknown profile", "zz", {"https://top.example", "top-tok", "a"}},
    };
    for (const auto& k : cases) {
        auto r = resolve_account_credentials(c, k.profile);
        ASSERT_TRUE(r) << k.name << ": " << r.error().message;
        EXPECT_EQ(*r, k.expected) << k.name;
    }
    EXPECT_EQ(resolve_account_credentials(c, "none").error().message, "账号配置「none」未设置 Token。请在设置中补全。");

    c.api_base = "  ";
    // At the top level a blank base is replaced by the default address, unlike the blank base of a
    // chosen profile above.
    EXPECT_EQ(resolve_account_credentials(c, std::nullopt)->api_base, "https://www.orbelwright.com");
    c.api_token = " ";
    // A token of blanks counts as missing. The message describes the stored base, which is still
    // blank here, so it shows a placeholder and not the default address that a successful call
    // would return.
    EXPECT_EQ(resolve_account_credentials(c, std::nullopt).error().message,
              "请先在设置中填写 Orbelwright API Token（当前服务地址：（未设置服务地址））");
    c.api_base = "https://stored.example";
    c.api_token.reset();
    EXPECT_EQ(resolve_account_credentials(c, std::nullopt).error().message,
              "请先在设置中填写 Orbelwright API Token（当前服务地址：https://stored.example）");
}

} // namespace
