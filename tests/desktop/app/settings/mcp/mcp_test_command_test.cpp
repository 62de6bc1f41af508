// test_mcp_server against real servers: the success sentence, which stored server is
// tested, and failures passed on unchanged with the settings left alone.
#include <gtest/gtest.h>

#include "app/settings/settings_texts.hpp"
#include "mcp_test_support.hpp"
#include "settings_test_support.hpp"

namespace {

using namespace tavrin;
using namespace tavrin::app;
using namespace tavrin::mcp_test;
using tavrin::app::test::file_state;
using tavrin::app::test::SettingsApp;

std::string toml_text(const std::string& s)
{
    return dump_json(Json(s));
}

std::string stdio_server(const std::string& id, const std::string& label, const std::string& command,
                         const std::vector<std::string>& args, bool enabled = true)
{
    std::string out = "\n[[mcp_servers]]\nid = " + toml_text(id) + "\nlabel = " + toml_text(label) +
                      "\ntransport = \"stdio\"\nenabled = " + (enabled ? "true" : "false") +
                      "\ncommand = " + toml_text(command) + "\nargs = [";
    for (size_t i = 0; i < args.size(); ++i)
        out += (i ? ", " : "") + toml_text(args[i]);
    return out + "]\n";
}

class TestMcpServer : public McpTest {
protected:
    SettingsApp s;
    std::string answer(const std::string& id) { return s.ok("test_mcp_server", Json{{"id", id}}).get<std::string>(); }
};

TEST_F(TestMcpServer, TheSentenceNamesTheLabelAndTheNumberOfTools)
{
    auto reference = mcp::connect_mcp_server(stdio_profile("x", everything_script(), {"stdio"}));
    ASSERT_TRUE(reference) << reference.error().message;
    // Disabled servers are tested like enabled ones; the id is trimmed before the lookup.
    s.write_settled(stdio_server("every", "Every Thing", node(), {everything_script(), "stdio"}, false) +
                    stdio_server("empty", "Nothing Here", node(), {fixture("empty.mjs")}));
    const auto before = file_state(s.file());

    EXPECT_EQ(answer(" \tevery\n"), fmt::format("MCP 连接成功 · Every Thing · 可用工具 {} 个", reference->size()));
    EXPECT_EQ(answer("empty"), "MCP 连接成功 · Nothing Here · 可用工具 0 个");
    EXPECT_EQ(file_state(s.file()), before) << "a test writes nothing";
}

TEST_F(TestMcpServer, FailuresAreTheClientsTextsAndChangeNothing)
{
    tavrin::testing::TempDir dir;
    const auto marker = dir / "started";
    // Two servers share an id: the first one is tested, and its program does not exist.
    s.write_settled(stdio_server("dup", "Missing", "/nonexistent/tavrin-no-such-server", {}) +
                    stdio_server("dup", "Real", node(), {fixture("catalogue.mjs")}) +
                    stdio_server("marker", "Marker", "/bin/sh", {"-c", "touch '" + marker.string() + "'"}) +
                    stdio_server("quiet", "Quiet", node(), {fixture("crash.mjs"), "start"}));
    const auto before = file_state(s.file());

    EXPECT_EQ(s.err("test_mcp_server", Json{{"id", "dup"}}),
              "启动 MCP 进程失败（检查命令、参数、环境变量与 PATH）: No such file or directory (os error 2)");
    EXPECT_TRUE(s.err("test_mcp_server", Json{{"id", "quiet"}}).starts_with("连接 MCP(stdio) 失败: "));
    EXPECT_EQ(s.err("test_mcp_server", Json{{"id", " Marker "}}), "找不到 MCP 服务：Marker");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "an unknown id started a server";
    EXPECT_EQ(file_state(s.file()), before);
}

TEST_F(TestMcpServer, AnImportedRemoteServerWithItsHeaderConnects)
{
    auto& peer = peers.emplace_back(HttpPeer::fixture("header.mjs"));
    ASSERT_NE(peer, nullptr);
    s.write_settled("");
    const Json document{{"mcpServers",
                         {{"guarded", {{"serverUrl", peer->url()}, {"headers", {{"X-Fixture-Key", "sesame"}}}}},
                          {"open", {{"type", "streamable-http"}, {"url", peer->url()}}}}}};
    s.ok("import_mcp_servers", Json{{"args", {{"json", dump_json(document)}}}});

    EXPECT_EQ(answer("guarded"), "MCP 连接成功 · guarded · 可用工具 1 个");
    EXPECT_TRUE(s.err("test_mcp_server", Json{{"id", "open"}}).starts_with("连接 MCP(HTTP) 失败: "));
}

} // namespace
