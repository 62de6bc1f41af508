/*
 * Moves path states between the disk and two in-memory stacks. Recording reads what a path holds
 * and pushes it for undo, so it has to run before the path is changed. Undo pops that state,
 * captures the present one for redo, then writes the old state back or removes the entry; redo
 * does the same in the other direction. The helpers reopen the recorded root and locate the path
 * anew, keeping a link in last place as a link.
 */
#include "tools/files/edit_history.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/guarded.hpp"
#include "tools/files/beneath.hpp"
#include "tools/files/file_io.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/paths.hpp"

namespace tavrin::tools {

namespace fs = std::filesystem;

namespace {

// Together the stacks hold at most undo_limit records: push_record trims one and empties the
// other, while undo and redo move a single record across.
struct UndoManager {
    std::vector<EditRecord> undo_stack;
    std::vector<EditRecord> redo_stack;
};

Guarded<UndoManager>& history()
{
    // Built on first use. The language keeps two threads from building it at once, so no caller
    // has to set it up.
    static Guarded<UndoManager> instance;
    return instance;
}

PathState current_state(const fs::path& root, const fs::path& path)
{
    PathState state;
    auto work = WorkDir::open(root);
    if (!work)
        return state;
    auto spot = work->locate(path, LinkMode::keep_last);
    if (!spot)
        return state;
    struct stat st {};
    // Looks at the entry itself, so a link to a file is recorded as a link and not as the file's
    // contents.
    if (::fstatat(spot->dir.get(), spot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return state;
    if (S_ISLNK(st.st_mode)) {
        if (auto target = read_link_at(spot->dir.get(), spot->name))
            state.link_target = fs::path(*target);
        return state;
    }
    // A directory matches neither branch and leaves both fields empty, which is how undo_last_edit
    // spots a tree it cannot restore.
    if (S_ISREG(st.st_mode)) {
        if (auto fd = open_for_reading(spot->dir.get(), spot->name))
            if (auto data = read_all(fd->get()))
                state.previous = std::move(*data);
    }
    return state;
}

void push_record(EditRecord record)
{
    (void)history().with([&](UndoManager& m) {
        m.undo_stack.push_back(std::move(record));
        // With the limit at 50, the 51st record pushes out the oldest.
        if (m.undo_stack.size() > undo_limit)
            m.undo_stack.erase(m.undo_stack.begin());
        // A new change outdates the redo states, which were captured before it.
        m.redo_stack.clear();
    });
}

// Removes what stands at the path: a directory tree, a file or a link (never a link's target).
Result<void> remove_present(const fs::path& root, const fs::path& path)
{
    auto work = WorkDir::open(root);
    if (!work)
        return {};
    auto spot = work->locate(path, LinkMode::keep_last);
    if (!spot) // nothing stands there, unless the way leads out
        return is_path_denied(spot.error()) ? fail(spot.error()) : Result<void>{};
    return remove_at(spot->dir.get(), spot->name);
}

// Needs a state for which holds_something is true: without a link target, previous is dereferenced
// unchecked. The state holds no permission bits, so replace_at keeps those of a regular file still
// standing there.
Result<void> put_back(const fs::path& root, const fs::path& path, const PathState& state)
{
    auto work = TRY(WorkDir::open(root, true));
    auto spot = TRY(work.locate(path, LinkMode::keep_last, true));
    if (state.link_target) {
        // symlinkat fails on a name that is taken, so the entry goes first; remove_at accepts one
        // that is already gone.
        TRY(remove_at(spot.dir.get(), spot.name));
        if (::symlinkat(state.link_target->c_str(), spot.dir.get(), spot.name.c_str()) != 0)
            return fail(os_error_text(errno));
        return {};
    }
    return replace_at(spot.dir.get(), spot.name, *state.previous);
}

// Tests whether a value is present, not its length: a file of zero bytes counts as something and
// is put back empty.
bool holds_something(const PathState& state)
{
    return state.previous.has_value() || state.link_target.has_value();
}

} // namespace

void record_file_change(const fs::path& root, const fs::path& path)
{
    push_record(EditRecord{root, path, current_state(root, path), false});
}

void record_deletion(const fs::path& root, const fs::path& path)
{
    // A directory's contents are not recorded; undo refuses to claim it restored one.
    push_record(EditRecord{root, path, current_state(root, path), true});
}

ToolResult undo_last_edit()
{
    auto outcome = history().with([](UndoManager& m) -> ToolResult {
        if (m.undo_stack.empty())
            return ToolResult::failure("Undo failed: Nothing to undo");
        EditRecord record = std::move(m.undo_stack.back());
        m.undo_stack.pop_back();
        auto shown = path_display_text(record.path);
        if (record.deleted && !holds_something(record.state)) {
            // The tree was not kept: say so rather than report a restore that did not happen.
            return ToolResult::failure(fmt::format("Undo failed: Cannot restore deleted directory: {}", shown));
        }
        // Captured before the disk is touched. If an edit turned "a" into "b", the record holds
        // "a" and the redo stack receives "b"; a redo then pushes "a" and writes "b". push_record
        // does not fit here, as it clears the redo stack.
        m.redo_stack.push_back(
            EditRecord{record.root, record.path, current_state(record.root, record.path), record.deleted});
        if (holds_something(record.state)) {
            if (auto r = put_back(record.root, record.path, record.state); !r)
                return ToolResult::failure(fmt::format("Undo failed: {}", r.error().message));
            return ToolResult::ok(record.deleted ? fmt::format("Restored deleted file: {}", shown)
                                                 : fmt::format("Reverted changes to: {}", shown));
        }
        // An empty state without the deleted mark is taken to mean that the change created the
        // path, so undoing it is a removal.
        if (auto r = remove_present(record.root, record.path); !r)
            return ToolResult::failure(fmt::format("Undo failed: {}", r.error().message));
        return ToolResult::ok(fmt::format("Removed created file: {}", shown));
    });
    // A failed undo comes back as a ToolResult inside outcome; this branch is for the lock itself
    // failing.
    if (!outcome)
        return ToolResult::failure(fmt::format("Undo failed: Undo manager lock error: {}", outcome.error().message));
    return std::move(*outcome);
}

ToolResult redo_last_edit()
{
    auto outcome = history().with([](UndoManager& m) -> ToolResult {
        if (m.redo_stack.empty())
            return ToolResult::failure("Redo failed: Nothing to redo");
        EditRecord record = std::move(m.redo_stack.back());
        m.redo_stack.pop_back();
        auto shown = path_display_text(record.path);
        m.undo_stack.push_back(
            EditRecord{record.root, record.path, current_state(record.root, record.path), record.deleted});
        // Nothing was captured at the path when undo ran, so the change to repeat is a removal.
        if (!holds_something(record.state)) {
            if (auto r = remove_present(record.root, record.path); !r)
                return ToolResult::failure(fmt::format("Redo failed: {}", r.error().message));
            return ToolResult::ok(fmt::format("Redone deletion of: {}", shown));
        }
        if (auto r = put_back(record.root, record.path, record.state); !r)
            return ToolResult::failure(fmt::format("Redo failed: {}", r.error().message));
        return ToolResult::ok(fmt::format("Redone changes to: {}", shown));
    });
    if (!outcome)
        return ToolResult::failure(fmt::format("Redo failed: Undo manager lock error: {}", outcome.error().message));
    return std::move(*outcome);
}

// Adapts the call to the tool signature. The arguments are unused, and a failed undo is still a
// ToolResult, not an error.
Result<ToolResult> undo_last_edit(const Json&, const ToolContext&)
{
    return undo_last_edit();
}

Result<ToolResult> redo_last_edit(const Json&, const ToolContext&)
{
    return redo_last_edit();
}

HistorySizes edit_history_sizes()
{
    auto sizes = history().with([](UndoManager& m) { return HistorySizes{m.undo_stack.size(), m.redo_stack.size()}; });
    // A lock failure reports 0 and 0, the same as two empty stacks.
    return sizes ? *sizes : HistorySizes{};
}

void clear_edit_history()
{
    (void)history().with([](UndoManager& m) {
        m.undo_stack.clear();
        m.redo_stack.clear();
    });
}

void poison_edit_history_for_tests()
{
    // The exception has to leave the callback to poison the lock, and is caught here so that the
    // test can go on.
    try {
        (void)history().with([](UndoManager&) { throw std::runtime_error("test failure inside the lock"); });
    } catch (const std::runtime_error&) {
    }
}

} // namespace tavrin::tools
