#pragma once
// The executor's dispatch points for tools built in files of their own.
//
// How another tool plugs in: declare its function below, define it in the .cpp file
// named beside it (core/tools/<file>.cpp, namespace tavrin::tools), and name it as the
// arm of its row in tool_table.cpp.
//  Arms read their own arguments with args.hpp (the "Missing '…'" texts) and resolve
//  paths with paths.hpp. They return a ToolResult or an Error exactly as the call's
//  outcome; the executor adds nothing. ctx.work_dir holds the entry's work directory
//  for kinds that carry one; ctx.stop is a cancel request; ctx.sink is live output
//  (run_command only; null means nothing is streamed).

#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "tools/registry/tool_context.hpp"
#include "tools/registry/tool_entry.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

// cmd.cpp: runs the command line in ctx.work_dir; sends decoded output chunks to
// ctx.sink while it runs; kills the child's process group when ctx.stop is requested.
Result<ToolResult> run_command(const Json& args, const ToolContext& ctx);

// search.cpp
Result<ToolResult> search_code(const Json& args, const ToolContext& ctx);

// find_path.cpp
Result<ToolResult> find_path(const Json& args, const ToolContext& ctx);

// git.cpp
Result<ToolResult> git_status(const Json& args, const ToolContext& ctx);
Result<ToolResult> git_diff(const Json& args, const ToolContext& ctx);

// web_fetch.cpp (ctx.work_dir is empty: the kind carries none)
Result<ToolResult> web_fetch(const Json& args, const ToolContext& ctx);

// desktop.cpp: the desktop arms, through ctx.desktop when a caller sets it.
Result<ToolResult> desktop_screenshot_arm(const Json& args, const ToolContext& ctx);
Result<ToolResult> desktop_click_arm(const Json& args, const ToolContext& ctx);
Result<ToolResult> desktop_type_arm(const Json& args, const ToolContext& ctx);
Result<ToolResult> desktop_key_arm(const Json& args, const ToolContext& ctx);
Result<ToolResult> desktop_scroll_arm(const Json& args, const ToolContext& ctx);
Result<ToolResult> desktop_hover_arm(const Json& args, const ToolContext& ctx);
Result<ToolResult> desktop_window_list_arm(const Json& args, const ToolContext& ctx);
Result<ToolResult> desktop_window_action_arm(const Json& args, const ToolContext& ctx);
Result<ToolResult> desktop_browser_arm(const Json& args, const ToolContext& ctx);
Result<ToolResult> desktop_app_launch_arm(const Json& args, const ToolContext& ctx);

// browser.cpp: the browser tool itself, one action; `action` is the "action" member's
// string or "". Its arm, desktop_browser_arm, times it and passes an error on
// unchanged. A cancel through ctx.stop ends a pending DevTools wait at once.
Result<ToolResult> desktop_browser(std::string_view action, const Json& args, const ToolContext& ctx);

// save_skill.cpp
Result<ToolResult> save_skill(const Json& args, const ToolContext& ctx);

// mcp_call.cpp: one call of an MCP tool over a fresh connection to its server.
Result<ToolResult> call_mcp_tool(const McpTool& tool, Json args, const ToolContext& ctx);

} // namespace tavrin::tools
