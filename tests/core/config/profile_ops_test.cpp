#include <gtest/gtest.h>

#include "config/config.hpp"

using namespace tavrin::config;

namespace {

LlmProfile llm(std::string id, std::optional<std::string> key = std::nullopt, std::string base = "https://b.example",
               std::string model = "m", std::string provider = "openai", std::string label = "L")
{
    return LlmProfile{std::move(id),   std::move(label), std::move(provider),
                      std::move(base), std::move(key),   std::move(model)};
}

TavrinConfig with_profiles(std::vector<LlmProfile> profiles, std::optional<std::string> active)
{
    TavrinConfig c;
    c.llm_profiles = std::move(profiles);
    c.active_profile_id = std::move(active);
    return c;
}

TEST(ProfileOps, NormalizeApiBase)
{
    const std::pair<std::string, std::string> cases[] = {
        {"  https://x.example/v1/chat/completions/ ", "https://x.example/v1"},
        {"https://x.example/v1/COMPLETIONS", "https://x.example/v1"},
        {"https://x.example/chat/completions/completions", "https://x.example/chat/completions"},
        {"https://X.example/Chat/Completions//", "https://X.example"},
        {"/", ""},
        {"   ", ""},
        {"https://x.example/v1", "https://x.example/v1"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize_api_base(in), out) << in;
}

TEST(ProfileOps, ProviderLabels)
{
    const std::pair<std::string, std::string> cases[] = {
        {"kimi", "Kimi"},           {"zhipu", "智谱"},      {"openai", "OpenAI"},
        {"ollama", "Ollama 本地"},  {"minimax", "MiniMax"}, {"deepseek", "DeepSeek"},
        {"anthropic", "Anthropic"}, {"Kimi", "自定义"},     {"", "自定义"},
    };
    for (const auto& [key, label] : cases)
        EXPECT_EQ(provider_label(key), label) << key;
}

TEST(ProfileOps, UpsertLlmProfileNormalisesAndKeepsTheStoredKey)
{
    TavrinConfig c = with_profiles({llm("other", "ok")}, "other");
    ASSERT_TRUE(c.upsert_llm_profile(llm("  p  ", "first-key", " https://api.deepseek.com/V1/chat/completions/ ",
                                         "deepseek-reasoner", "zhipu", " ")));
    ASSERT_EQ(c.llm_profiles.size(), 2u);
    const LlmProfile& p = c.llm_profiles[1];
    EXPECT_EQ(p.id, "p");
    EXPECT_EQ(p.label, "智谱");
    EXPECT_EQ(p.api_base, "https://api.deepseek.com");
    EXPECT_EQ(p.model, "deepseek-v4-flash");
    // Another profile is active: the top level stays.
    EXPECT_EQ(c.active_profile_id, "other");
    EXPECT_EQ(c.llm_model, "deepseek-v4-flash");
    EXPECT_EQ(c.llm_api_key, std::nullopt);

    // A blank key keeps the stored one; a new key replaces it in the same position.
    ASSERT_TRUE(c.upsert_llm_profile(llm("p", "  ", "https://b.example", "m2", "kimi", "")));
    EXPECT_EQ(c.llm_profiles[1].api_key, "first-key");
    EXPECT_EQ(c.llm_profiles[1].label, "Kimi");
    ASSERT_TRUE(c.upsert_llm_profile(llm("p", " new-key ")));
    EXPECT_EQ(c.llm_profiles[1].api_key, " new-key ");
    EXPECT_EQ(c.llm_profiles.size(), 2u);
    EXPECT_EQ(provider_label("Kimi"), "自定义");

    EXPECT_EQ(c.upsert_llm_profile(llm("   ")).error().message, "配置 id 不能为空");
}

TEST(ProfileOps, UpsertOfTheActiveOrWithNoneActiveMirrorsToTheTopLevel)
{
    for (std::optional<std::string> active :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("p")}) {
        TavrinConfig c = with_profiles({llm("p", "old")}, active);
        ASSERT_TRUE(c.upsert_llm_profile(llm("p", std::nullopt, "https://new.example/", "new-model", "kimi")));
        EXPECT_EQ(c.active_profile_id, "p");
        EXPECT_EQ(c.llm_provider, "kimi");
        EXPECT_EQ(c.llm_api_base, "https://new.example");
        EXPECT_EQ(c.llm_api_key, "old");
        EXPECT_EQ(c.llm_model, "new-model");
    }
}

TEST(ProfileOps, DeleteAndActivateLlmProfiles)
{
    TavrinConfig c = with_profiles({llm("a", "ka", "https://a", "ma"), llm("b", std::nullopt, "https://b", "mb"),
                                    llm("a", "dup"), llm("c", "kc", "https://c", "mc")},
                                   "a");
    ASSERT_TRUE(c.set_active_llm_profile("c"));
    EXPECT_EQ(c.llm_api_key, "kc");
    ASSERT_TRUE(c.set_active_llm_profile("b"));
    EXPECT_EQ(c.llm_api_key, std::nullopt); // an absent key is mirrored as absent
    EXPECT_EQ(c.llm_api_base, "https://b");

    EXPECT_EQ(c.set_active_llm_profile(" b").error().message, "找不到模型配置： b");
    TavrinConfig before = c;
    EXPECT_EQ(c.delete_llm_profile("B").error().message, "找不到模型配置：B");
    EXPECT_EQ(c, before);

    // Deleting the active profile activates the first remaining one.
    ASSERT_TRUE(c.delete_llm_profile("b"));
    EXPECT_EQ(c.active_profile_id, "a");
    EXPECT_EQ(c.llm_api_key, "ka");
    // Every profile with the id goes.
    ASSERT_TRUE(c.delete_llm_profile("a"));
    ASSERT_EQ(c.llm_profiles.size(), 1u);
    EXPECT_EQ(c.active_profile_id, "c");
    // The last one: no active profile, the top level stays for the next load to rebuild from.
    ASSERT_TRUE(c.delete_llm_profile("c"));
    EXPECT_TRUE(c.llm_profiles.empty());
    EXPECT_FALSE(c.active_profile_id);
    EXPECT_EQ(c.llm_api_key, "kc");
    ASSERT_TRUE(ensure_llm_profiles(c));
    EXPECT_EQ(c.llm_profiles.at(0).api_key, "kc");
    EXPECT_EQ(c.llm_profiles.at(0).label, "OpenAI");
}

TEST(ProfileOps, SyncCopiesTheTopLevelIntoTheActiveProfileOnly)
{
    TavrinConfig c = with_profiles({llm("a", "ka", "https://a", "ma", "openai", " "), llm("b", "kb")}, "a");
    c.llm_model = "edited";
    c.llm_provider = "ollama";
    c.llm_api_key.reset();
    sync_active_llm_profile(c);
    EXPECT_EQ(c.llm_profiles[0].model, "edited");
    EXPECT_EQ(c.llm_profiles[0].api_key, std::nullopt);
    EXPECT_EQ(c.llm_profiles[0].label, "Ollama 本地");
    EXPECT_EQ(c.llm_profiles[1], llm("b", "kb"));

    TavrinConfig accounts;
    accounts.mcp_profiles = {McpProfile{"x", "", "https://x", "t"}, McpProfile{"y", "Y", "https://y", std::nullopt}};
    accounts.active_mcp_id = "gone";
    accounts.api_base = "https://top";
    accounts.api_token = "top-token";
    sync_active_account_profile(accounts); // repairs the active id first
    EXPECT_EQ(accounts.active_mcp_id, "x");
    EXPECT_EQ(accounts.mcp_profiles[0], (McpProfile{"x", "Orbelwright", "https://top", "top-token"}));
    EXPECT_EQ(accounts.mcp_profiles[1].api_base, "https://y");
}

TEST(ProfileOps, UpsertAccountProfile)
{
    struct Case {
        std::string base;
        std::string stored;
    };
    const Case cases[] = {
        {"", "https://www.orbelwright.com"},
        {"  ", "https://www.orbelwright.com"},
        {"http://orbelwright.com/", "https://www.orbelwright.com"},
        {"HTTP://WWW.ORBELWRIGHT.COM//", "https://www.orbelwright.com"},
        {"https://WWW.orbelwright.com/", "https://WWW.orbelwright.com"},
        {"https://other.example/api/", "https://other.example/api"},
        {"https://orbelwright.com:8443", "https://orbelwright.com:8443"},
    };
    for (const auto& c : cases) {
        TavrinConfig config;
        ASSERT_TRUE(config.upsert_mcp_profile(McpProfile{" acc ", "", c.base, "tok"}));
        ASSERT_EQ(config.mcp_profiles.size(), 1u);
        EXPECT_EQ(config.mcp_profiles[0].api_base, c.stored) << c.base;
        EXPECT_EQ(config.mcp_profiles[0].label, "Orbelwright");
        // No account was active: it becomes active and mirrors to the top level.
        EXPECT_EQ(config.active_mcp_id, "acc");
        EXPECT_EQ(config.api_base, c.stored);
        EXPECT_EQ(config.api_token, "tok");
    }

    TavrinConfig config;
    config.mcp_profiles = {McpProfile{"a", "A", "https://a", "keep-me"}, McpProfile{"b", "B", "https://b", "tb"}};
    config.active_mcp_id = "b";
    ASSERT_TRUE(config.upsert_mcp_profile(McpProfile{"a", "A2", "https://a2", " "}));
    EXPECT_EQ(config.mcp_profiles[0], (McpProfile{"a", "A2", "https://a2", "keep-me"}));
    EXPECT_EQ(config.active_mcp_id, "b");
    EXPECT_EQ(config.upsert_mcp_profile(McpProfile{"", "", "", ""}).error().message, "配置 id 不能为空");
    EXPECT_EQ(config.set_active_mcp_profile("A").error().message, "找不到账号配置：A");
    ASSERT_TRUE(config.set_active_mcp_profile("a"));
    EXPECT_EQ(config.api_token, "keep-me");
}

TEST(ProfileOps, UpsertMcpServerValidatesInOrder)
{
    auto server =
        [](std::string id, std::string transport, std::optional<std::string> command, std::optional<std::string> url) {
        McpServerProfile s;
        s.id = std::move(id);
        s.transport = std::move(transport);
        s.command = std::move(command);
        s.url = std::move(url);
        return s;
    };
    const std::pair<McpServerProfile, std::string> failures[] = {
        {server(" ", "stdio", "npx", std::nullopt), "服务 id 不能为空"},
        {server("s", "websocket", std::nullopt, std::nullopt), "传输方式须为 stdio、http 或 sse"},
        {server("s", " ", "npx", std::nullopt), "传输方式须为 stdio、http 或 sse"},
        {server("s", "stdio", std::nullopt, "https://u"), "stdio 服务须填写命令"},
        {server("s", "stdio", "  ", std::nullopt), "stdio 服务须填写命令"},
        {server("s", "sse", "npx", std::nullopt), "远程服务须填写地址"},
        {server("s", "http", std::nullopt, " "), "远程服务须填写地址"},
    };
    for (const auto& [s, message] : failures) {
        TavrinConfig c;
        auto r = c.upsert_mcp_server(s);
        ASSERT_FALSE(r) << message;
        EXPECT_EQ(r.error().message, message);
        EXPECT_TRUE(c.mcp_servers.empty());
    }

    TavrinConfig c;
    auto stdio = server(" fs ", "STDIO", "  npx ", std::nullopt);
    stdio.cwd = "   ";
    stdio.args = {"-y"};
    ASSERT_TRUE(c.upsert_mcp_server(stdio));
    EXPECT_EQ(c.mcp_servers[0].id, "fs");
    EXPECT_EQ(c.mcp_servers[0].label, "fs");
    EXPECT_EQ(c.mcp_servers[0].transport, "stdio");
    EXPECT_EQ(c.mcp_servers[0].command, "npx");
    EXPECT_FALSE(c.mcp_servers[0].cwd);

    auto remote = server("r", "  HTTP ", std::nullopt, " https://m.example/mcp/ ");
    remote.headers = {{"Authorization", "Bearer old"}, {"X-Keep", "1"}};
    remote.cwd = " /tmp ";
    ASSERT_TRUE(c.upsert_mcp_server(remote));
    EXPECT_EQ(c.mcp_servers[1].transport, "http");
    EXPECT_EQ(c.mcp_servers[1].url, "https://m.example/mcp");
    EXPECT_EQ(c.mcp_servers[1].cwd, "/tmp");

    // Headers the new definition leaves out are kept; names are compared exactly.
    auto again = server("r", "http", std::nullopt, "https://m.example/v2");
    again.headers = {{"x-keep", "2"}};
    again.enabled = false;
    ASSERT_TRUE(c.upsert_mcp_server(again));
    ASSERT_EQ(c.mcp_servers.size(), 2u);
    EXPECT_EQ(c.mcp_servers[1].headers, (StringMap{{"Authorization", "Bearer old"}, {"X-Keep", "1"}, {"x-keep", "2"}}));
    EXPECT_FALSE(c.mcp_servers[1].enabled);
    EXPECT_EQ(find_mcp_server(c.mcp_servers, "R"), nullptr);
    EXPECT_NE(find_mcp_server(c.mcp_servers, "r"), nullptr);
}

TEST(ProfileOps, CanonicalPlatformBase)
{
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"http://orbelwright.com", "https://www.orbelwright.com"},
        {" HTTPS://Orbelwright.com/// ", "https://www.orbelwright.com"},
        {"http://www.orbelwright.com/", "https://www.orbelwright.com"},
        {"https://www.orbelwright.com", std::nullopt},
        {"https://orbelwright.com/api", std::nullopt},
        {"https://orbelwright.com:443", std::nullopt},
        {"https://other.example", std::nullopt},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(canonical_platform_base(in), out) << in;
}

} // namespace
