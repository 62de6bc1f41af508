// A session that sets a secret through every command that takes one, then reads and
// edits around them: no answer, success or refusal, may hold any of them whole.
#include <gtest/gtest.h>

#include "settings_test_support.hpp"

using namespace tavrin;
using namespace tavrin::app;
using tavrin::app::test::invoke;
using tavrin::app::test::SettingsApp;

TEST(Secrets, NoAnswerOfAScriptedSessionHoldsAWholeSecret)
{
    SettingsApp s;
    // Lengths around the 16-byte line, and multi-byte characters at the cuts.
    const std::vector<std::string> secrets{
        "sk-TOPLEVEL-9a8b7c6d5e4f",     // save_config llm_api_key
        "acct-top-Q1w2E3r4",            // save_config api_token (17 bytes)
        "pk-Z9Y8X7W6V5",                // upsert_llm_profile api_key (13 bytes)
        "ключ-профиля-µ",               // upsert_llm_profile api_key, multi-byte
        "account-token-中文-end",       // upsert_mcp_profile api_token
        "tok15-abcdefghi",              // upsert_mcp_profile api_token (15 bytes)
        "remote-bearer-0a1b2c3d4e5f",   // upsert_mcp_server auth_token
        "env-value-PLMOKNIJB",          // upsert_mcp_server env
        "envshort9",                    // upsert_mcp_server env (9 bytes)
        "override-from-environment-77", // TAVRIN_LLM_API_KEY
    };
    std::vector<std::pair<std::string, Json>> script{
        {"save_config", {{"updates", {{"llm_api_key", secrets[0]}, {"api_token", " " + secrets[1] + " "}}}}},
        {"upsert_llm_profile",
         {{"args",
           {{"id", "second"},
            {"provider", "openai"},
            {"api_base", "https://x.example"},
            {"api_key", secrets[2]},
            {"model", "m"}}}}},
        {"upsert_llm_profile",
         {{"args",
           {{"id", "third"},
            {"provider", "kimi"},
            {"api_base", "https://k.example"},
            {"api_key", secrets[3]},
            {"model", "k"}}}}},
        {"set_active_llm_profile", {{"id", "third"}}},
        {"upsert_mcp_profile",
         {{"args", {{"id", "work"}, {"api_base", "https://p.example"}, {"api_token", secrets[4]}}}}},
        {"upsert_mcp_profile", {{"args", {{"id", "default"}, {"api_base", ""}, {"api_token", secrets[5]}}}}},
        {"set_active_mcp_profile", {{"id", "work"}}},
        {"upsert_mcp_server",
         {{"args",
           {{"id", "remote"}, {"transport", "http"}, {"url", "https://m.example"}, {"auth_token", secrets[6]}}}}},
        {"upsert_mcp_server",
         {{"args",
           {{"id", "local"},
            {"transport", "stdio"},
            {"command", "node"},
            {"env", {{"TOKEN", secrets[7]}, {"SHORT", secrets[8]}}}}}}},
        {"get_config", Json::object()},
        {"save_config", {{"updates", {{"max_iterations", "x"}}}}},
        {"save_config", {{"updates", {{"nope", secrets[0]}}}}},
        {"upsert_mcp_server", {{"args", {{"id", "remote"}, {"transport", "http"}, {"url", "https://m.example"}}}}},
        {"set_mcp_server_enabled", {{"id", "remote"}, {"enabled", false}}},
        {"upsert_llm_profile", {{"args", {{"id", "third"}, {"provider", "kimi"}, {"api_base", "b"}, {"model", "k2"}}}}},
        {"delete_llm_profile", {{"id", "second"}}},
        {"delete_mcp_profile", {{"id", "default"}}},
        {"clear_mcp_profile_token", {{"id", "nobody"}}},
        {"delete_mcp_server", {{"id", "nobody"}}},
        {"get_config", Json::object()},
    };
    std::vector<std::string> answers;
    auto run = [&] {
        for (const auto& [command, payload] : script)
            answers.push_back(dump_json(invoke(*s.app.dispatcher, command, InvokePayload{payload}).to_json()));
    };
    run();
    s.env.set("TAVRIN_LLM_API_KEY", secrets[9]);
    run();

    ASSERT_EQ(answers.size(), 2 * script.size());
    // The secrets did go in (the view says so) ...
    EXPECT_NE(answers[9].find("\"llm_api_key_set\":true"), std::string::npos) << answers[9];
    EXPECT_NE(answers[9].find("\"auth_set\":true"), std::string::npos) << answers[9];
    // ... and no answer carries one whole.
    for (size_t i = 0; i < answers.size(); ++i)
        for (const auto& secret : secrets)
            EXPECT_EQ(answers[i].find(secret), std::string::npos)
                << "answer " << i << " (" << script[i % script.size()].first << ") holds " << secret << ":\n"
                << answers[i];
}
