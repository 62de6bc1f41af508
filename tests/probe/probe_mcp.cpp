// MCP servers: the tools one server lists and one tool call over a fresh session.
//
//   mcp list 'SERVER_JSON'             one line per tool the registry would take, in the
//                                      server's order: {"name", "tool", "description", "parameters"}
//   mcp call 'SERVER_JSON' TOOL 'ARGS' the ToolResult of calling TOOL (the server's own name)
// SERVER_JSON is an McpServerProfile as JSON: {"id", "transport", "command", "args",
// "env", "cwd", "url", "headers"} ("label" and "enabled" are read and not used).
#include <memory>

#include "config/records.hpp"
#include "mcp/client.hpp"
#include "probe.hpp"
#include "tools/registry/executor.hpp"
#include "tools/registry/mcp_tools.hpp"
#include "tools/registry/tool_definition.hpp"
#include "tools/registry/tool_entry.hpp"

namespace {

using namespace tavrin::probe;
using tavrin::Json;
using tavrin::Record;
using tavrin::Result;
using tavrin::config::McpServerProfile;
namespace mcp = tavrin::mcp;
namespace tools = tavrin::tools;

Result<McpServerProfile> read_profile(const std::string& text)
{
    Json value = TRY(tavrin::parse_json(text));
    if (!value.is_object())
        return tavrin::fail(tavrin::invalid_type(value, "struct McpServerProfile").message);
    auto r =
        TRY(Record::open(value, "McpServerProfile",
                         {"id", "label", "transport", "enabled", "command", "args", "env", "cwd", "url", "headers"}));
    McpServerProfile p;
    p.id = TRY(r.req<std::string>("id"));
    p.label = TRY(r.def<std::string>("label", ""));
    p.transport = TRY(r.def<std::string>("transport", "stdio"));
    p.enabled = TRY(r.def<bool>("enabled", true));
    p.command = TRY(r.opt<std::string>("command"));
    p.args = TRY(r.def<std::vector<std::string>>("args", {}));
    p.env = TRY(r.def<tavrin::config::StringMap>("env", {}));
    p.cwd = TRY(r.opt<std::string>("cwd"));
    p.url = TRY(r.opt<std::string>("url"));
    p.headers = TRY(r.def<tavrin::config::StringMap>("headers", {}));
    return p;
}

int mcp_list(const Args& a)
{
    if (a.positional.size() != 1)
        return fail("usage: mcp list 'SERVER_JSON'");
    auto profile = read_profile(a.positional[0]);
    if (!profile)
        return fail(profile.error().message);
    auto listed = mcp::connect_mcp_server(*profile);
    if (!listed)
        return fail(listed.error().message);
    // In the server's order, each under the name it was registered with; a tool that
    // lost its name to an earlier one is left out.
    tools::ToolRegistry registry;
    auto server = std::make_shared<const McpServerProfile>(*profile);
    for (const auto& t : *listed) {
        auto name = tools::mcp_catalogue_name(registry, t.server_id, t.name);
        if (tools::register_mcp_tools(registry, server, {t}) == 0)
            continue;
        auto it = registry.find(name);
        auto def = tools::tool_definition(it->second);
        Json line = Json::object();
        line["name"] = std::move(def.name);
        line["tool"] = t.name;
        line["description"] = std::move(def.description);
        line["parameters"] = std::move(def.parameters); // a schema can be large: moved, not copied
        emit(line);
    }
    return 0;
}

int mcp_call(const Args& a)
{
    if (a.positional.size() != 3)
        return fail("usage: mcp call 'SERVER_JSON' TOOL 'ARGS'");
    auto profile = read_profile(a.positional[0]);
    if (!profile)
        return fail(profile.error().message);
    auto args = tavrin::parse_json(a.positional[2]);
    if (!args)
        return fail(args.error().message);
    const auto& tool = a.positional[1];
    tools::ToolEntry entry = tools::McpTool{tools::mcp_full_name(profile->id, tool), "", tool, Json::object(),
                                            std::make_shared<const McpServerProfile>(*profile)};
    auto result = tools::execute_tool(entry, std::move(*args));
    if (!result)
        return fail(result.error().message);
    emit(tools::to_json(*result));
    return 0;
}

Registration reg_list({"mcp list", "'SERVER_JSON'", {}, mcp_list});
Registration reg_call({"mcp call", "'SERVER_JSON' TOOL 'ARGS'", {}, mcp_call});

} // namespace
