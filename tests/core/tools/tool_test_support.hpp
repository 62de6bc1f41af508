#pragma once
// Running one built-in tool call against a work directory.

#include <string>

#include "base/json.hpp"
#include "testing/temp_dir.hpp"
#include "tools/registry/executor.hpp"
#include "tools/registry/tool_entry.hpp"

namespace tavrin::tools::test {

inline Result<ToolResult> call(ToolKind kind, const Json& args, const std::filesystem::path& work_dir)
{
    return execute_tool(builtin_entry(kind, work_dir), args);
}

// The outcome as one text: "ok: …", "failure: …" or "error: …".
inline std::string outcome(const Result<ToolResult>& r)
{
    if (!r)
        return "error: " + r.error().message;
    return (r->success ? "ok: " : "failure: ") + r->output;
}

inline std::string call_text(ToolKind kind, const Json& args, const std::filesystem::path& work_dir)
{
    return outcome(call(kind, args, work_dir));
}

} // namespace tavrin::tools::test
