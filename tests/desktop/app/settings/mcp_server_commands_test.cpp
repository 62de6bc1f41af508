// The MCP server commands through the dispatcher: what an upsert keeps of the stored
// server, the token header, delete and enable, and their refusals.
#include <gtest/gtest.h>

#include <thread>

#include "app/settings/settings_view.hpp"
#include "config/config.hpp"
#include "settings_test_support.hpp"

using namespace tavrin;
using namespace tavrin::app;
using config::McpServerProfile;
using config::StringMap;
using tavrin::app::test::file_state;
using tavrin::app::test::SettingsApp;

namespace {

const std::string env_secret = "stored-env-secret-0123456789";

const std::string servers = R"(
[[mcp_servers]]
id = "local"
label = "Local"
transport = "stdio"
enabled = false
command = "node"
args = ["server.js", "--quiet"]
cwd = "/srv/local"

[mcp_servers.env]
SECRET = "stored-env-secret-0123456789"
SHORT = "abc"

[mcp_servers.headers]
X-Stdio = "kept-only-when-not-resent"

[[mcp_servers]]
id = "remote"
label = "Remote"
transport = "http"
url = "https://r.example/mcp"

[mcp_servers.headers]
A = "header-a"
Authorization = "Bearer stored-remote-token-0001"

[[mcp_servers]]
id = "lower"
label = "Lower"
transport = "sse"
url = "https://l.example/sse"

[mcp_servers.headers]
authorization = "Bearer lower-case-stored-0001"
)";

Json upsert(Json record)
{
    return Json{{"args", std::move(record)}};
}

McpServerProfile stored_server(const std::string& id)
{
    auto c = config::load_config();
    EXPECT_TRUE(c) << c.error().message;
    const McpServerProfile* s = c ? config::find_mcp_server(c->mcp_servers, id) : nullptr;
    EXPECT_NE(s, nullptr) << id;
    return s ? *s : McpServerProfile{};
}

std::vector<std::string> ids_of(const Json& view)
{
    std::vector<std::string> out;
    for (const auto& r : view["mcp_servers"])
        out.push_back(r["id"].get<std::string>());
    return out;
}

const Json remote_form{{"id", "remote"}, {"transport", "http"}, {"url", "https://r.example/mcp"}};

} // namespace

TEST(McpServers, NewIdsAppendAndPaddedIdsReplaceInPlace)
{
    SettingsApp s;
    s.write(servers);
    Json view = s.ok("upsert_mcp_server", upsert({{"id", "fresh"}, {"transport", "stdio"}, {"command", " uvx "}}));
    EXPECT_EQ(ids_of(view), (std::vector<std::string>{"local", "remote", "lower", "fresh"}));
    const Json& fresh = view["mcp_servers"][3];
    EXPECT_EQ(fresh["label"], "fresh");
    EXPECT_EQ(fresh["enabled"], true);
    EXPECT_EQ(fresh["command"], "uvx");
    EXPECT_EQ(fresh["args"], Json::array());
    EXPECT_TRUE(fresh["cwd"].is_null());

    view = s.ok("upsert_mcp_server", upsert({{"id", "  remote\t"},
                                             {"label", "  "},
                                             {"transport", "  HTTP "},
                                             {"url", "  https://r2.example/mcp/// "}}));
    EXPECT_EQ(ids_of(view), (std::vector<std::string>{"local", "remote", "lower", "fresh"}));
    EXPECT_EQ(view["mcp_servers"][1]["label"], "remote");
    EXPECT_EQ(view["mcp_servers"][1]["transport"], "http");
    EXPECT_EQ(view["mcp_servers"][1]["url"], "https://r2.example/mcp");
}

TEST(McpServers, TheTokenBecomesTheAuthorizationHeader)
{
    struct Case {
        std::optional<std::string> token;
        std::string header; // the stored "Authorization" afterwards
    };
    const Case cases[] = {
        {"  new-token-0001  ", "Bearer new-token-0001"},
        {"bEARER already-prefixed", "bEARER already-prefixed"},
        {"Bearer", "Bearer Bearer"},
        {"BearerX", "Bearer BearerX"},
        {"Bearer\tx", "Bearer Bearer\tx"},
        {"   ", "Bearer stored-remote-token-0001"},
        {std::nullopt, "Bearer stored-remote-token-0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token.value_or("(absent)"));
        SettingsApp s;
        s.write(servers);
        Json form = remote_form;
        if (c.token)
            form["auth_token"] = *c.token;
        Json view = s.ok("upsert_mcp_server", upsert(form));
        const McpServerProfile server = stored_server("remote");
        EXPECT_EQ(server.headers.at("Authorization"), c.header);
        EXPECT_EQ(server.headers.at("A"), "header-a");
        EXPECT_EQ(view["mcp_servers"][1]["auth_set"], true);
        EXPECT_EQ(view["mcp_servers"][1]["auth_masked"], mask_secret(c.header));
    }
}

TEST(McpServers, HeadersOfRemoteServersAreMergedAndOfStdioServersReplaced)
{
    SettingsApp s;
    s.write(servers);

    Json form = remote_form;
    form["headers"] = {{"B", "header-b"}};
    s.ok("upsert_mcp_server", upsert(form));
    EXPECT_EQ(stored_server("remote").headers,
              (StringMap{{"A", "header-a"}, {"Authorization", "Bearer stored-remote-token-0001"}, {"B", "header-b"}}));

    s.ok("upsert_mcp_server",
         upsert({{"id", "local"}, {"transport", "stdio"}, {"command", "node"}, {"headers", {{"B", "header-b"}}}}));
    EXPECT_EQ(stored_server("local").headers, (StringMap{{"B", "header-b"}}));

    // A token beside a stored lower-case name: both names stay.
    Json lower{{"id", "lower"}, {"transport", "sse"}, {"url", "https://l.example/sse"}, {"auth_token", "t-2"}};
    Json view = s.ok("upsert_mcp_server", upsert(lower));
    EXPECT_EQ(stored_server("lower").headers,
              (StringMap{{"Authorization", "Bearer t-2"}, {"authorization", "Bearer lower-case-stored-0001"}}));
    EXPECT_EQ(view["mcp_servers"][2]["auth_masked"], "••••"); // "Bearer t-2" is short
}

TEST(McpServers, WhatTheFormLeavesOutIsKept)
{
    SettingsApp s;
    s.write(servers);
    const Json bare{{"id", "local"}, {"transport", "stdio"}, {"command", "node"}};

    // env, cwd and headers absent (or null): the stored ones; enabled and args are the form's.
    for (const Json& form : {bare, Json{{"id", "local"},
                                        {"transport", "stdio"},
                                        {"command", "node"},
                                        {"env", nullptr},
                                        {"cwd", nullptr},
                                        {"headers", nullptr}}}) {
        s.ok("upsert_mcp_server", upsert(form));
        const McpServerProfile server = stored_server("local");
        EXPECT_EQ(server.env, (StringMap{{"SECRET", env_secret}, {"SHORT", "abc"}}));
        EXPECT_EQ(server.cwd, "/srv/local");
        EXPECT_EQ(server.headers, (StringMap{{"X-Stdio", "kept-only-when-not-resent"}}));
        EXPECT_TRUE(server.enabled);
        EXPECT_TRUE(server.args.empty());
        EXPECT_EQ(server.label, "local");
    }

    // Blank cwd and an empty env clear them.
    Json form = bare;
    form["cwd"] = " \t";
    form["env"] = Json::object();
    s.ok("upsert_mcp_server", upsert(form));
    EXPECT_EQ(stored_server("local").cwd, std::nullopt);
    EXPECT_TRUE(stored_server("local").env.empty());
}

TEST(McpServers, EnvValuesSentBackAsTheirMaskKeepTheStoredValue)
{
    SettingsApp s;
    s.write(servers);
    // The form sends back what the view showed, with one value retyped and one added.
    const Json shown = s.ok("get_config")["mcp_servers"][0]["env"];
    EXPECT_EQ(shown, (Json{{"SECRET", mask_secret(env_secret)}, {"SHORT", "••••"}}));
    EXPECT_EQ(s.ok("get_config")["mcp_servers"][0]["env_set"], (Json{{"SECRET", true}, {"SHORT", true}}));
    Json env = shown;
    env["SHORT"] = "retyped";
    env["NEW"] = "••••";
    s.ok("upsert_mcp_server", upsert({{"id", "local"}, {"transport", "stdio"}, {"command", "node"}, {"env", env}}));
    EXPECT_EQ(stored_server("local").env, (StringMap{{"NEW", "••••"}, {"SECRET", env_secret}, {"SHORT", "retyped"}}));

    // A mask of another name's value is not a placeholder for this one.
    s.ok("upsert_mcp_server", upsert({{"id", "local"},
                                      {"transport", "stdio"},
                                      {"command", "node"},
                                      {"env", {{"SECRET", "retyped••••"}, {"SHORT", mask_secret(env_secret)}}}}));
    EXPECT_EQ(stored_server("local").env, (StringMap{{"SECRET", "retyped••••"}, {"SHORT", mask_secret(env_secret)}}));
}

// The view shows args and URLs with their secrets masked, as config show and error
// frames do; what the form sends back masked keeps the stored secret.
TEST(McpServers, SecretsInArgsAndUrlsAreMaskedAndKeptWhenSentBack)
{
    SettingsApp s;
    s.write(R"(
[[mcp_servers]]
id = "db"
transport = "stdio"
command = "node"
args = ["server.js", "--api-key", "sk-live-0123456789abcdef", "--token=tok-short", "--db", "postgres://me:hunter2@db/x", "--port", "5"]

[[mcp_servers]]
id = "web"
transport = "http"
url = "https://me:pw-secret@host/mcp?api_key=qkey123&page=2"
)");
    const Json view = s.ok("get_config");
    const Json args = view["mcp_servers"][0]["args"];
    EXPECT_EQ(args, (Json{"server.js", "--api-key", mask_secret("sk-live-0123456789abcdef"), "--token=••••", "--db",
                          "postgres://me:*******@db/x", "--port", "5"}));
    EXPECT_EQ(view["mcp_servers"][1]["url"], "https://me:*********@host/mcp?api_key=*******&page=2");
    const std::string text = view.dump();
    for (const char* secret : {"sk-live-0123456789abcdef", "tok-short", "hunter2", "pw-secret", "qkey123"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    // Sent back with an argument added in front and another changed: the masked ones
    // are the stored ones again; a retyped secret is taken as typed.
    Json sent = Json::array({"--verbose"});
    for (const auto& a : args)
        sent.push_back(a);
    sent[8] = "6";
    s.ok("upsert_mcp_server", upsert({{"id", "db"}, {"transport", "stdio"}, {"command", "node"}, {"args", sent}}));
    EXPECT_EQ(stored_server("db").args,
              (std::vector<std::string>{"--verbose", "server.js", "--api-key", "sk-live-0123456789abcdef",
                                        "--token=tok-short", "--db", "postgres://me:hunter2@db/x", "--port", "6"}));
    sent[4] = "--token=typed-anew";
    s.ok("upsert_mcp_server", upsert({{"id", "db"}, {"transport", "stdio"}, {"command", "node"}, {"args", sent}}));
    EXPECT_EQ(stored_server("db").args[4], "--token=typed-anew");

    s.ok("upsert_mcp_server", upsert({{"id", "web"}, {"transport", "http"}, {"url", view["mcp_servers"][1]["url"]}}));
    EXPECT_EQ(stored_server("web").url, "https://me:pw-secret@host/mcp?api_key=qkey123&page=2");
    s.ok("upsert_mcp_server", upsert({{"id", "web"}, {"transport", "http"}, {"url", "https://other/mcp"}}));
    EXPECT_EQ(stored_server("web").url, "https://other/mcp");
}

TEST(McpServers, DeleteRemovesEverySharerAndEnableChangesTheFirst)
{
    SettingsApp s;
    s.write(servers + R"(
[[mcp_servers]]
id = "local"
label = "Second local"
transport = "stdio"
command = "other"
)");
    Json view = s.ok("set_mcp_server_enabled", Json{{"id", " local "}, {"enabled", true}});
    EXPECT_EQ(view["mcp_servers"][0]["enabled"], true);
    EXPECT_EQ(view["mcp_servers"][3]["enabled"], true);
    view = s.ok("set_mcp_server_enabled", Json{{"id", "local"}, {"enabled", false}});
    EXPECT_EQ(view["mcp_servers"][0]["enabled"], false);
    EXPECT_EQ(view["mcp_servers"][3]["enabled"], true);
    // The same value again still saves and answers.
    view = s.ok("set_mcp_server_enabled", Json{{"id", "local"}, {"enabled", false}});
    EXPECT_EQ(view["mcp_servers"][0]["enabled"], false);

    view = s.ok("delete_mcp_server", Json{{"id", "local\n"}});
    EXPECT_EQ(ids_of(view), (std::vector<std::string>{"remote", "lower"}));
}

TEST(McpServers, RefusalsComeInOrderAndWriteNothing)
{
    SettingsApp s;
    s.write_settled(servers);
    const auto before = file_state(s.file());
    struct Case {
        std::string command;
        Json payload;
        std::string message;
    };
    const Case cases[] = {
        {"upsert_mcp_server", upsert({{"id", "  "}, {"transport", "ftp"}}), "服务 id 不能为空"},
        {"upsert_mcp_server", upsert({{"id", "x"}, {"transport", "ftp"}, {"url", "u"}}),
         "传输方式须为 stdio、http 或 sse"},
        {"upsert_mcp_server", upsert({{"id", "remote"}, {"transport", "sse"}, {"url", " "}}), "远程服务须填写地址"},
        // The stored command is never taken over.
        {"upsert_mcp_server", upsert({{"id", "local"}, {"transport", "stdio"}}), "stdio 服务须填写命令"},
        {"upsert_mcp_server", upsert({{"id", "local"}, {"transport", "stdio"}, {"command", "n"}, {"enabled", "yes"}}),
         "invalid args `args` for command `upsert_mcp_server`: invalid type: string \"yes\", expected a boolean"},
        {"upsert_mcp_server",
         upsert({{"id", "local"}, {"transport", "stdio"}, {"command", "n"}, {"headers", {{"H", 1}}}}),
         "invalid args `args` for command `upsert_mcp_server`: invalid type: integer `1`, expected a string"},
        {"delete_mcp_server", Json{{"id", " ghost "}}, "找不到 MCP 服务：ghost"},
        {"set_mcp_server_enabled", Json{{"id", "ghost"}, {"enabled", true}}, "找不到 MCP 服务：ghost"},
        {"set_mcp_server_enabled", Json{{"id", "local"}},
         "invalid args `enabled` for command `set_mcp_server_enabled`: command set_mcp_server_enabled missing "
         "required key enabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.payload.dump());
        EXPECT_EQ(s.err(c.command, c.payload), c.message);
    }
    EXPECT_EQ(file_state(s.file()), before);
}

TEST(McpServers, EditsOfTwoThreadsAreAllKept)
{
    // An asynchronous command (the account connection) saves while the interface edits.
    SettingsApp s;
    s.write_settled(servers);
    constexpr int rounds = 20;
    std::thread other([] {
        for (int i = 0; i < rounds; ++i) {
            auto saved = config::update_config([i](config::TavrinConfig& c) {
                return c.upsert_llm_profile({"bg" + std::to_string(i), "L", "openai", "https://b", std::nullopt, "m"});
            });
            ASSERT_TRUE(saved) << saved.error().message;
        }
    });
    for (int i = 0; i < rounds; ++i)
        s.ok("upsert_mcp_server", upsert({{"id", "ui" + std::to_string(i)}, {"transport", "stdio"}, {"command", "c"}}));
    other.join();
    const Json view = s.ok("get_config");
    EXPECT_EQ(view["mcp_servers"].size(), 3u + rounds);
    EXPECT_EQ(view["llm_profiles"].size(), 1u + rounds);
}
