/*
 * Keeps one undo and redo history for the process, made of snapshots of what stood at a path. A
 * change must be recorded before it is made, because the recorder reads the path at that moment.
 * Undo pops the latest snapshot, saves the present state for redo, and then puts the old state
 * back or removes what is there; redo does the same the other way round. Both stacks share one
 * lock, held during the file work, so two undos or redos cannot mix their steps.
 */
#include "tools/edit_history.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/guarded.hpp"
#include "tools/file_io.hpp"
#include "tools/file_tools.hpp"
#include "tools/paths.hpp"

namespace tavrin::tools {

namespace fs = std::filesystem;

namespace {

// The latest record is at the back of each stack. One lock covers both, so a record can go from
// one to the other without a gap.
struct UndoManager {
    std::vector<EditRecord> undo_stack;
    std::vector<EditRecord> redo_stack;
};

Guarded<UndoManager>& history()
{
    // Made on first use, which C++ guarantees to happen once even when several threads arrive
    // together.
    static Guarded<UndoManager> instance;
    return instance;
}

PathState current_state(const fs::path& path)
{
    PathState state;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link is recorded by its target path and not by
    // the contents behind it. A missing path and a directory both give the empty state.
    auto st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st))
        return state;
    if (fs::is_symlink(st)) {
        auto target = fs::read_symlink(path, ec);
        if (!ec)
            state.link_target = target;
        return state;
    }
    if (fs::is_regular_file(st)) {
        auto data = tavrin::read_file(path);
        if (data)
            state.previous = std::move(*data);
    }
    return state;
}

void push_record(EditRecord record)
{
    (void)history().with([&](UndoManager& m) {
        m.undo_stack.push_back(std::move(record));
        // Each push adds one record, so dropping the oldest one is enough to return to the limit.
        if (m.undo_stack.size() > undo_limit)
            m.undo_stack.erase(m.undo_stack.begin());
        // A new change makes the redo snapshots stale: putting one back would overwrite that
        // change with an older state.
        m.redo_stack.clear();
    });
}

// Removes what stands at the path: a directory tree, a file or a link (never a link's target).
Result<void> remove_present(const fs::path& path)
{
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    // Nothing at the path counts as success, so undoing the creation of a file that is already
    // gone works.
    if (ec || !fs::exists(st))
        return {};
    if (fs::is_directory(st))
        fs::remove_all(path, ec);
    else if (fs::is_regular_file(st) || fs::is_symlink(st))
        fs::remove(path, ec);
    if (ec)
        return fail(os_error_text(ec.value()));
    return {};
}

// Needs a state for which holds_something is true; with neither a link target nor contents, the
// last line would read an empty optional.
Result<void> put_back(const fs::path& path, const PathState& state)
{
    std::error_code ec;
    // The folder may have disappeared since the snapshot; create_directories accepts one that
    // exists.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return fail(os_error_text(ec.value()));
    }
    if (state.link_target) {
        // create_symlink fails when the name is taken, so whatever stands there goes first.
        TRY(remove_present(path));
        fs::create_symlink(*state.link_target, path, ec);
        if (ec)
            return fail(os_error_text(ec.value()));
        return {};
    }
    return replace_file_contents(path, *state.previous);
}

// False means that the path held nothing or that its contents were not kept; the record's
// `deleted` flag tells undo which.
bool holds_something(const PathState& state)
{
    return state.previous.has_value() || state.link_target.has_value();
}

} // namespace

// The path is read before the lock is taken, so a large file does not hold up other users of the
// history.
void record_file_change(const fs::path& path)
{
    push_record(EditRecord{path, current_state(path), false});
}

void record_deletion(const fs::path& path)
{
    // A directory's contents are not recorded; undo refuses to claim it restored one.
    push_record(EditRecord{path, current_state(path), true});
}

// With a file changed from "a" to "b", the record holds "a": undo saves "b" for redo and writes
// "a", and redo then saves "a" for undo and writes "b".
ToolResult undo_last_edit()
{
    auto outcome = history().with([](UndoManager& m) -> ToolResult {
        if (m.undo_stack.empty())
            return ToolResult::failure("Undo failed: Nothing to undo");
        // Taken off the stack before anything is tried, so after a failure the next undo goes on
        // to the record before it.
        EditRecord record = std::move(m.undo_stack.back());
        m.undo_stack.pop_back();
        auto shown = path_display_text(record.path);
        if (record.deleted && !holds_something(record.state)) {
            // The tree was not kept: say so rather than report a restore that did not happen.
            return ToolResult::failure(fmt::format("Undo failed: Cannot restore deleted directory: {}", shown));
        }
        // The present state must be read before put_back or remove_present changes it. It comes
        // after the refusal above, so a refused undo leaves nothing to redo.
        m.redo_stack.push_back(EditRecord{record.path, current_state(record.path), record.deleted});
        if (holds_something(record.state)) {
            if (auto r = put_back(record.path, record.state); !r)
                return ToolResult::failure(fmt::format("Undo failed: {}", r.error().message));
            return ToolResult::ok(record.deleted ? fmt::format("Restored deleted file: {}", shown)
                                                  : fmt::format("Reverted changes to: {}", shown));
        }
        // An empty state without the deleted flag means the path held nothing before the change,
        // so undoing it is a removal.
        if (auto r = remove_present(record.path); !r)
            return ToolResult::failure(fmt::format("Undo failed: {}", r.error().message));
        return ToolResult::ok(fmt::format("Removed created file: {}", shown));
    });
    // Reached only when the lock itself fails; a failed file operation comes back as a ToolResult
    // inside the outcome.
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
        // No limit check is needed: undo and redo only move records between the stacks, so
        // together they never hold more than push_record let in.
        m.undo_stack.push_back(EditRecord{record.path, current_state(record.path), record.deleted});
        // Nothing stood at the path when the change was undone, so redoing it removes the path
        // again.
        if (!holds_something(record.state)) {
            if (auto r = remove_present(record.path); !r)
                return ToolResult::failure(fmt::format("Redo failed: {}", r.error().message));
            return ToolResult::ok(fmt::format("Redone deletion of: {}", shown));
        }
        if (auto r = put_back(record.path, record.state); !r)
            return ToolResult::failure(fmt::format("Redo failed: {}", r.error().message));
        return ToolResult::ok(fmt::format("Redone changes to: {}", shown));
    });
    if (!outcome)
        return ToolResult::failure(fmt::format("Redo failed: Undo manager lock error: {}", outcome.error().message));
    return std::move(*outcome);
}

Result<ToolResult> undo_last_edit(const Json&, const ToolContext&)
{
    return undo_last_edit();
}

Result<ToolResult> redo_last_edit(const Json&, const ToolContext&)
{
    return redo_last_edit();
}

// A poisoned lock gives two zeros, the same as an empty history.
HistorySizes edit_history_sizes()
{
    auto sizes = history().with([](UndoManager& m) { return HistorySizes{m.undo_stack.size(), m.redo_stack.size()}; });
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
    // The exception has to leave the callback to poison the lock; it is caught here so that the
    // test goes on.
    try {
        (void)history().with([](UndoManager&) { throw std::runtime_error("test failure inside the lock"); });
    } catch (const std::runtime_error&) {
    }
}

} // namespace tavrin::tools
