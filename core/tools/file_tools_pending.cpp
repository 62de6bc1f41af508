// Temporary: the file tools answer "not available" until their own files land.
#include "tools/executor.hpp"
#include "tools/file_tools.hpp"

namespace tavrin::tools {
#define PENDING(name) \
    Result<ToolResult> name(const Json&, const ToolContext&) { return ToolResult::failure(not_available_text(#name)); }
PENDING(list_directory)
PENDING(read_file)
PENDING(write_file)
PENDING(edit_file)
PENDING(create_directory)
PENDING(delete_path)
PENDING(copy_path)
PENDING(undo_last_edit)
PENDING(redo_last_edit)
} // namespace tavrin::tools
