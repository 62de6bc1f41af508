#pragma once
// execute_tool: carries out one tool call. One dispatch over the entry's kind; each
// arm reads and checks its arguments first, then acts, and its outcome is the call's
// outcome unchanged (no default text, no added duration, no logging).
//
// Thread rules: blocking; runs on the caller's thread. Calls of different runs may
// overlap; the only shared state is the process-wide edit history (edit_history.hpp),
// which has its own lock.

#include "base/error.hpp"
#include "base/json.hpp"
#include "tools/registry/tool_context.hpp"
#include "tools/registry/tool_entry.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

struct ExecuteOptions {
    std::stop_token stop;             // default: never stops
    const OutputSink* sink = nullptr; // handed to run_command only
};

// The turn loop calls run_command itself (with sink and stop); through here it runs
// with whatever `options` carry (by default neither).
Result<ToolResult> execute_tool(const ToolEntry& entry, Json arguments, const ExecuteOptions& options = {});

} // namespace tavrin::tools
