#pragma once
// The file layer of the session store. A StoreFolder is an open handle on one folder
// inside the work directory's ".tavrin"; every file and sub-folder is reached relative
// to it without following a symbolic link, so a link planted under ".tavrin" can
// neither redirect a write nor be read through. The work directory itself (everything
// above ".tavrin") is opened normally.
//
// Files are created 0600 and folders 0700: they hold conversations. Errors carry only
// the operating system's text ("No such file or directory (os error 2)"), with
// error_code::not_found for an absent entry.
//
// Blocking; runs on the caller's thread. A StoreFolder may be used from one thread at a
// time; the store's writers of one session run one at a time (the turn-flush lock).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace tavrin::store {

enum class Create { no, yes };

enum class EntryKind { missing, file, folder, link, other, unreadable };

struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::other;
};

// Where the content step of an atomic replacement writes. Writes are buffered and go
// out in large pieces; the first failure is returned and sticks.
class FileSink {
public:
    virtual ~FileSink() = default;
    virtual Result<void> write(std::string_view data) = 0;
};

// A file opened for reading, closed with the object.
class InputFile {
public:
    InputFile() = default;
    explicit InputFile(int fd) : m_fd(fd) {}

    // Up to `size` bytes; 0 at the end of the file.
    Result<std::size_t> read(char* buffer, std::size_t size);
    [[nodiscard]] int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
};

class StoreFolder {
public:
    // Opens `folder`. From its last ".tavrin" component on, no component may be a link;
    // a path without ".tavrin" has only its last component opened that way. With
    // Create::yes missing folders are made (the work directory with the usual mode,
    // ".tavrin" and below 0700).
    static Result<StoreFolder> open(const std::filesystem::path& folder, Create create);

    // The folder's path as given, for messages and logs.
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path path_of(std::string_view name) const { return m_path / name; }
    // The open descriptor, for descriptor-level work on the folder's entries.
    [[nodiscard]] int fd() const { return m_fd.get(); }

    // A direct sub-folder, never through a link.
    [[nodiscard]] Result<StoreFolder> sub(std::string_view name, Create create) const;

    // What `name` is, without following a link.
    [[nodiscard]] EntryKind kind(std::string_view name) const;
    // The size of the regular file `name` (no link followed); nothing otherwise.
    [[nodiscard]] std::optional<std::uint64_t> size_of(std::string_view name) const;

    // Replaces `name` atomically: NAME.tmp is created or truncated, `content` writes the
    // whole new content, the file is flushed to disk, closed and renamed over NAME, and
    // the folder is flushed. On failure NAME keeps its previous content (or stays
    // absent) and NAME.tmp is left as far as it got; the next replacement reuses it.
    [[nodiscard]] Result<void> replace(std::string_view name,
                                       const std::function<Result<void>(FileSink&)>& content) const;
    [[nodiscard]] Result<void> replace(std::string_view name, std::string_view data) const;

    // Creates or truncates `name` and writes `data`: no temporary file, no flush. A
    // failure leaves the file cut, so nothing another file refers to is written so.
    [[nodiscard]] Result<void> write_whole(std::string_view name, std::string_view data) const;

    // Only a regular file opens; anything else (a FIFO, a socket, a device) is refused
    // with "not a regular file" without ever waiting on it.
    // A file larger than `max_bytes` is refused ("file too large: …") before it is read.
    [[nodiscard]] Result<InputFile> open_read(std::string_view name, std::uint64_t max_bytes) const;
    [[nodiscard]] Result<InputFile> open_read(std::string_view name) const;
    // At most max_whole_file_bytes, also for a file that grows while it is read.
    [[nodiscard]] Result<std::string> read_whole(std::string_view name) const;

    // The folder's entries (without "." and ".."), in directory order.
    [[nodiscard]] Result<std::vector<FolderEntry>> list() const;

    // Deletes a file (or a link itself, never its target).
    [[nodiscard]] Result<void> remove_file(std::string_view name) const;

    // Renames `from` over `to` inside the folder (atomic), then flushes the folder.
    [[nodiscard]] Result<void> rename(std::string_view from, std::string_view to) const;

    // Keeps the regular file `name` as it is under NAME + `suffix` (a hard link, or a
    // flushed copy where the file system has none), with "-2", "-3" ... added when that
    // name is taken; never replaces anything. The name it got.
    [[nodiscard]] Result<std::string> keep_copy(std::string_view name, std::string_view suffix) const;

    // Removes the entry `name`: a file or link is deleted (a link never followed), a
    // folder emptied depth-first and removed. What was removed before a failure stays
    // removed.
    [[nodiscard]] Result<void> remove_tree(std::string_view name) const;

private:
    StoreFolder(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    UniqueFd m_fd;
    std::filesystem::path m_path;
};

// Replaces the file `target` atomically through TARGET.tmp in the same folder (see
// StoreFolder::replace). The folder must exist: it is opened, never made, and no link
// is followed from its ".tavrin" component on.
Result<void> write_atomic(const std::filesystem::path& target, const std::function<Result<void>(FileSink&)>& content);

// ---- test seam ------------------------------------------------------------------------

// A file operation of the layer, for injected failures.
enum class FsOp { mkdir, open, write, sync, close, rename, unlink, list, link };

// Until cleared, operation `op` on the entry called `name` (a file or folder name, not
// a path; "*" matches every name) fails with the error number `err`.
void inject_fs_failure(FsOp op, std::string name, int err = 5 /* EIO */);
void clear_fs_failures();

} // namespace tavrin::store
