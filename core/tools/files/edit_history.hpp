#pragma once
// The process-wide edit history. write_file, edit_file and delete_path record what a
// path held before they change it; undo_last_edit and redo_last_edit walk the records.
// It lives in memory only and is shared by every run and work directory; records hold
// resolved paths and the work directory they lie in, which undo and redo open them from.
//
// Thread rules: any thread. One lock guards both stacks and is held for a whole
// operation, file work included; nothing inside it waits on anything else.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

// What stood at a path: file contents, a symbolic link (its target), or nothing.
struct PathState {
    std::optional<std::string> previous; // contents of a regular file
    std::optional<std::filesystem::path> link_target;
};

struct EditRecord {
    std::filesystem::path root; // the work directory (work_dir_root's answer)
    std::filesystem::path path;
    PathState state;
    bool deleted = false; // made by record_deletion (a directory)
};

inline constexpr size_t undo_limit = 50;

// Both never fail; on a poisoned lock they record nothing. `path` lies under `root`.
void record_file_change(const std::filesystem::path& root, const std::filesystem::path& path);
void record_deletion(const std::filesystem::path& root, const std::filesystem::path& path);

// Always a ToolResult: "Undo failed: {}" / "Redo failed: {}" on failure.
ToolResult undo_last_edit();
ToolResult redo_last_edit();

// For tests: the stack sizes, and emptying both stacks.
struct HistorySizes {
    size_t undo = 0;
    size_t redo = 0;
};
HistorySizes edit_history_sizes();
void clear_edit_history();
// Poisons the history's lock, as a failure while holding it would (for good).
void poison_edit_history_for_tests();

} // namespace tavrin::tools
