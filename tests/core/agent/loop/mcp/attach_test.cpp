// The registry of a command's runs: built-in tools always, then the tools of every
// enabled MCP server that answers within its bound, in server order.
#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "agent/loop/mcp_attach.hpp"
#include "base/log.hpp"
#include "config/records.hpp"
#include "mcp_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace tavrin;
using namespace tavrin::mcp_test;
using namespace std::chrono_literals;
using config::McpServerProfile;

// A "server" that only leaves a file behind, so a test can tell it was started.
McpServerProfile marker_server(std::string id, const std::filesystem::path& marker, bool enabled = true)
{
    McpServerProfile p;
    p.id = std::move(id);
    p.command = "/bin/sh";
    p.args = {"-c", "touch '" + marker.string() + "'"};
    p.enabled = enabled;
    return p;
}

McpServerProfile missing_command(std::string id)
{
    McpServerProfile p;
    p.id = std::move(id);
    p.command = "/nonexistent/tavrin-no-such-server";
    return p;
}

std::vector<log::Capture::Line> lines_at(const log::Capture& capture, log::Level level)
{
    std::vector<log::Capture::Line> out;
    for (auto& l : capture.lines())
        if (l.level == level)
            out.push_back(l);
    return out;
}

const tools::McpTool& mcp_entry(const tools::ToolRegistry& registry, const std::string& name)
{
    static const tools::McpTool none{};
    auto it = registry.find(name);
    if (it == registry.end() || !std::holds_alternative<tools::McpTool>(it->second)) {
        ADD_FAILURE() << "no MCP entry " << name;
        return none;
    }
    return std::get<tools::McpTool>(it->second);
}

void expect_builtins(const tools::ToolRegistry& registry, const std::filesystem::path& work_dir)
{
    for (auto kind : tools::all_tool_kinds()) {
        std::string name(tools::tool_kind_name(kind));
        auto it = registry.find(name);
        ASSERT_NE(it, registry.end()) << name;
        const auto* builtin = std::get_if<tools::BuiltinTool>(&it->second);
        ASSERT_NE(builtin, nullptr) << name;
        EXPECT_EQ(builtin->kind, kind);
        EXPECT_EQ(builtin->work_dir, tools::kind_uses_work_dir(kind) ? work_dir : std::filesystem::path{}) << name;
    }
}

TEST(McpAttach, WithoutAnEnabledServerOnlyTheBuiltinsAndNoContact)
{
    tavrin::testing::TempDir dir;
    config::TavrinConfig config;
    config.mcp_servers.push_back(marker_server("off", dir / "started", false));
    for (const std::filesystem::path& work : {std::filesystem::path("/work/project"), std::filesystem::path()}) {
        log::Capture capture;
        auto registry = agent::attach_mcp_tools(work, config);
        EXPECT_EQ(registry.size(), tools::tool_kind_count);
        expect_builtins(registry, work);
        EXPECT_TRUE(capture.lines().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "started")) << "a disabled server was started";
}

class Attach : public McpTest {};

TEST_F(Attach, ServersThatFailOrNeverAnswerAreSkippedAndTheRestAttached)
{
    tavrin::testing::TempDir dir;
    auto everything = stdio_profile("every.thing", everything_script(), {"stdio"});
    auto reference = mcp::connect_mcp_server(everything);
    ASSERT_TRUE(reference) << reference.error().message;

    config::TavrinConfig config;
    config.mcp_servers = {missing_command("missing"), everything, stdio_profile("never", fixture("silent.mjs")),
                          stdio_profile("cat.x", fixture("catalogue.mjs")),
                          marker_server("off", dir / "started", false)};

    log::Capture capture;
    auto started = std::chrono::steady_clock::now();
    // A bound that a loaded machine's node start always meets, and the silent server never.
    auto registry = agent::attach_mcp_tools("/work", config, short_bounds(30s));
    auto took = std::chrono::steady_clock::now() - started;

    // The silent server held the attachment for its whole bound, and no longer.
    EXPECT_GE(took, 29900ms);
    EXPECT_LT(took, 120s);

    auto warnings = lines_at(capture, log::Level::warn);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].target, "tavrin::mcp_protocol");
    EXPECT_TRUE(warnings[0].message.starts_with(
        "MCP server skipped (list_tools failed) server=missing error=启动 MCP 进程失败（检查命令、参数、环境变量与 PATH）: "))
        << warnings[0].message;
    EXPECT_TRUE(warnings[1].message.starts_with("MCP server skipped (list_tools failed) server=never error="))
        << warnings[1].message;

    // Ten catalogue tools are counted, though one of them loses its name to another.
    const size_t listed = reference->size() + 10;
    // (The client's own info lines name tools it leaves out; the summary is the commands'.)
    std::vector<log::Capture::Line> infos;
    for (auto& l : lines_at(capture, log::Level::info))
        if (l.target == "tavrin_desktop::commands")
            infos.push_back(l);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].message, fmt::format("attached MCP protocol tools count={} servers=4", listed));

    EXPECT_EQ(registry.size(), tools::tool_kind_count + listed - 1);
    expect_builtins(registry, "/work");
    for (const auto& t : *reference) {
        const auto& entry = mcp_entry(registry, tools::mcp_full_name("every.thing", t.name));
        EXPECT_EQ(entry.tool_name, t.name);
        EXPECT_EQ(entry.description, t.description);
        EXPECT_EQ(entry.input_schema, t.input_schema);
    }
    const auto& echo = mcp_entry(registry, "mcp__every_thing__echo");
    ASSERT_NE(echo.profile, nullptr);
    EXPECT_EQ(*echo.profile, everything);
    EXPECT_EQ(mcp_entry(registry, "mcp__cat_x__read_file").tool_name, "read.file");
    EXPECT_EQ(mcp_entry(registry, "mcp__cat_x__bare").description, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "started"));

    // The entries hold copies: a settings change after the attachment does not reach them.
    config.mcp_servers[1].args = {"changed"};
    EXPECT_EQ(echo.profile->args, everything.args);
}

TEST_F(Attach, ServersSharingAnIdEachKeepTheirOwnProfile)
{
    // Two enabled servers under one id (a hand-edited file): the tools of each are
    // called on the server that listed them.
    config::TavrinConfig config;
    config.mcp_servers = {stdio_profile("twin", fixture("empty.mjs")), stdio_profile("twin", fixture("catalogue.mjs"))};
    // Both servers answer: the bound only ends a hang, and a node server started beside a
    // sanitizer build on a busy machine can take well over ten seconds to list its tools.
    auto registry = agent::attach_mcp_tools("/w", config, short_bounds(120s));
    EXPECT_EQ(registry.size(), tools::tool_kind_count + 9);
    const auto& entry = mcp_entry(registry, "mcp__twin__echo_args");
    ASSERT_NE(entry.profile, nullptr);
    EXPECT_EQ(entry.profile->args, config.mcp_servers[1].args);
}

TEST_F(Attach, ACancelEndsTheListingAndContactsNoFurtherServer)
{
    tavrin::testing::TempDir dir;
    config::TavrinConfig config;
    config.mcp_servers = {stdio_profile("never", fixture("silent.mjs")), marker_server("next", dir / "started")};

    {
        std::stop_source stop;
        auto options = short_bounds(20s);
        options.stop = stop.get_token();
        log::Capture capture;
        std::jthread canceller([&] {
            std::this_thread::sleep_for(300ms);
            stop.request_stop();
        });
        auto started = std::chrono::steady_clock::now();
        auto registry = agent::attach_mcp_tools("/w", config, options);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s); // the bound is 20 s
        EXPECT_EQ(registry.size(), tools::tool_kind_count);
        EXPECT_TRUE(lines_at(capture, log::Level::warn).empty()) << "a cancel is not a failing server";
    }
    {
        // Cancelled before it began: no server is started at all.
        std::stop_source stop;
        stop.request_stop();
        auto options = short_bounds(20s);
        options.stop = stop.get_token();
        std::swap(config.mcp_servers[0], config.mcp_servers[1]);
        EXPECT_EQ(agent::attach_mcp_tools("/w", config, options).size(), tools::tool_kind_count);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

} // namespace
