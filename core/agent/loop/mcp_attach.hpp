#pragma once
// The tool registry of one command's agent runs: every built-in tool, then the tools
// the enabled MCP servers list right now, as "mcp__{server}__{tool}". Built afresh per
// command (send_message, run_agent, a platform suite) and never cached, so a server
// changed in the settings counts from the next command on.
//
// Servers are contacted one after the other, each inside the client's connect bound
// (30 s by default for start, handshake and listing; a child that overruns is killed
// with its process group). A server that fails is skipped with a warning under
// "tavrin::mcp_protocol"; nothing reaches the caller, which always gets at least the
// 26 built-in entries. Each MCP entry holds its own copy of its server's profile, so
// settings saved during a run do not change the run.
//
// Thread rules: blocks the calling thread (a command task) for as long as the servers
// take; reads only the caller's configuration and touches no shared state.

#include <filesystem>

#include "mcp/client.hpp"
#include "tools/registry/tool_entry.hpp"

namespace tavrin::config {
struct TavrinConfig;
}

namespace tavrin::agent {

// `options.stop` is the command's cancel: once requested, no further server is
// contacted (and the one being listed is abandoned), and the registry built so far is
// returned; the caller sees its own cancel and ends.
tools::ToolRegistry attach_mcp_tools(const std::filesystem::path& work_dir, const config::TavrinConfig& config,
                                     const mcp::McpOptions& options = {});

} // namespace tavrin::agent
