#pragma once
// Appending records to a session's messages.jsonl during a turn. Each line (record and
// its LF) goes out in one write, so a process that dies mid-append leaves at most one
// torn last line; before the first append the journal is cut back to its last LF, so
// such a fragment never merges with the next record. Opened without following a link,
// created 0600. Blocking; one user at a time (the turn-flush lock).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "store/store_folder.hpp"

namespace tavrin::persist {

class JournalAppender {
public:
    // The journal of an existing session folder, created when missing.
    static Result<JournalAppender> open(const std::filesystem::path& session_folder);

    // One complete line; `line` must end with LF.
    Result<void> append_line(std::string_view line);

    // Forces the appended lines to disk.
    Result<void> sync();

    Result<void> close() { return m_fd.close(); }

private:
    explicit JournalAppender(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

// ---- test seam ------------------------------------------------------------------------

// Until cleared, the appender's operation `op` (open, write or sync) fails with `err`,
// after `after` successful ones of that kind.
void inject_append_failure(store::FsOp op, int err = 5 /* EIO */, std::size_t after = 0);
void clear_append_failures();

} // namespace tavrin::persist
