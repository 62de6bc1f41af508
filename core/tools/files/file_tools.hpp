#pragma once
// The file and path tools of the executor: listing and reading, writing and editing,
// folders, deletion, copying, and undo/redo over the process-wide edit history.
// Each reads its own arguments (args.hpp), checks its paths (paths.hpp) and opens them
// from the work directory's descriptor (beneath.hpp); see executor.hpp.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "tools/registry/tool_context.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

// "(10 B)", "(2.0 KB)", "(1.0 MB)": one decimal, an exact tie to the even digit.
std::string size_text(std::uintmax_t bytes);

// "{:>6}\t{}" per line; CR before LF belongs to the break; a final LF starts no line.
std::string number_lines(std::string_view text);

Result<ToolResult> list_directory(const Json& args, const ToolContext& ctx);
Result<ToolResult> read_file(const Json& args, const ToolContext& ctx);
Result<ToolResult> write_file(const Json& args, const ToolContext& ctx);
Result<ToolResult> edit_file(const Json& args, const ToolContext& ctx);
Result<ToolResult> create_directory(const Json& args, const ToolContext& ctx);
Result<ToolResult> delete_path(const Json& args, const ToolContext& ctx);
Result<ToolResult> copy_path(const Json& args, const ToolContext& ctx);
Result<ToolResult> undo_last_edit(const Json& args, const ToolContext& ctx);
Result<ToolResult> redo_last_edit(const Json& args, const ToolContext& ctx);

} // namespace tavrin::tools
