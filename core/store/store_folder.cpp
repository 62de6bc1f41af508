/*
 * Opens a folder once and does the rest of its file work relative to that descriptor, refusing
 * symbolic links at the entry being opened. StoreFolder::open walks a path component by component,
 * and sub goes one level further from there. Replacements go through a buffered sink into a
 * temporary that is synced, closed and renamed over the target; reads get an InputFile only for a
 * regular file. Failures of system calls become errors built from errno, which is saved before a
 * close can change it. Calls wrapped in checked first consult a process-wide, mutex-guarded list
 * of injected failures.
 */
#include "store/store_folder.hpp"

#include <cerrno>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "store/texts.hpp"

namespace tavrin::store {

namespace {

namespace fs = std::filesystem;

struct Fault {
    FsOp op;
    std::string name;
    int err;
};

std::mutex g_faults_mutex;
std::vector<Fault> g_faults;

// The injected error number for `op` on `name`, or 0.
int injected(FsOp op, std::string_view name)
{
    std::lock_guard lock(g_faults_mutex);
    // The earliest entry that matches wins, and it stays armed after it has fired.
    for (const auto& f : g_faults)
        if (f.op == op && (f.name == "*" || f.name == name))
            return f.err;
    return 0;
}

std::unexpected<Error> fail_errno(int err)
{
    return std::unexpected<Error>(Error::from_errno(err));
}

// Sets errno to the injected error and returns -1, or runs the real call.
template<class F>
auto checked(FsOp op, std::string_view name, F&& call) -> decltype(call())
{
    // With an injected failure the real call does not run at all, so a caller whose call also
    // releases something must do that itself, as close_checked does.
    if (int err = injected(op, name)) {
        errno = err;
        return -1;
    }
    return call();
}

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// A folder gets this mode only when it is made and an existing one keeps its own, whereas
// open_for_write sets the file mode each time.
constexpr mode_t private_folder_mode = 0700;
constexpr mode_t private_file_mode = 0600;

// Opens the sub-folder `name` of `parent` without following a link, making it first
// when asked to and absent.
Result<int> open_sub(int parent, const std::string& name, Create create)
{
    // The first pass tries the open and, on ENOENT, makes the folder; the second pass opens what
    // was made. EEXIST from mkdirat is accepted because someone else may have made the entry in
    // between, and the second open still refuses a link there.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = checked(FsOp::open, name, [&] { return ::openat(parent, name.c_str(), dir_flags | O_NOFOLLOW); });
        if (fd >= 0)
            return fd;
        int err = errno;
        if (err != ENOENT || create == Create::no || attempt > 0)
            return fail_errno(err);
        if (checked(FsOp::mkdir, name, [&] { return ::mkdirat(parent, name.c_str(), private_folder_mode); }) != 0 &&
            errno != EEXIST)
            return fail_errno(errno);
    }
    return fail_errno(ENOENT);
}

Result<void> write_all(int fd, std::string_view name, std::string_view data)
{
    // One write may take only part of the data: if 60 of 100 bytes go out, the next call starts at
    // byte 60 with 40 left.
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = checked(FsOp::write, name, [&] { return ::write(fd, data.data() + done, data.size() - done); });
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno(errno);
        }
        done += static_cast<size_t>(n);
    }
    // The loop never runs for empty data, so the injected failure is looked up here to let it fire
    // for an empty file too.
    if (data.empty() && injected(FsOp::write, name))
        return fail_errno(injected(FsOp::write, name));
    return {};
}

// Collects small writes into one buffer. It neither owns the descriptor nor copies the name, so
// both must outlive it, and it has no destructor that writes: the user must call flush at the end
// or lose the tail.
class BufferedSink final : public FileSink {
public:
    BufferedSink(int fd, std::string_view name) : m_fd(fd), m_name(name) {}

    Result<void> write(std::string_view data) override
    {
        if (m_error)
            return fail(*m_error);
        m_buffer.append(data);
        // The piece is appended before the size test, so a large piece goes out in full with what
        // was waiting, and less than 64 KiB stays behind after a successful write.
        if (m_buffer.size() >= flush_size)
            return flush();
        return {};
    }

    Result<void> flush()
    {
        if (m_error)
            return fail(*m_error);
        auto r = write_all(m_fd, m_name, m_buffer);
        // Emptied even after a failure, when part of it may already be in the file. The kept error
        // then refuses later writes, so nothing is appended after a gap.
        m_buffer.clear();
        if (!r)
            m_error = r.error();
        return r;
    }

private:
    static constexpr size_t flush_size = 64 * 1024;
    int m_fd;
    std::string_view m_name;
    std::string m_buffer;
    std::optional<Error> m_error;
};

std::unexpected<Error> not_regular()
{
    return std::unexpected<Error>(Error(std::string(not_regular_file), error_code::io));
}

// Whether the open `fd` is a regular file; closes it when not.
Result<int> keep_if_regular(int fd)
{
    // Takes over the descriptor: it is returned on success and closed on every failure, so callers
    // must not close it again. Testing the open descriptor rather than the name means the entry
    // cannot be swapped between test and use.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail_errno(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            return fail_errno(EISDIR);
        return not_regular();
    }
    return fd;
}

// Creates or truncates `name` for writing, never through a link, mode 0600. Opened
// without blocking, so a FIFO planted at the name cannot hold the writer; anything but
// a regular file is refused.
Result<int> open_for_write(int dir, const std::string& name)
{
    int fd = checked(FsOp::open, name, [&] {
        // For a FIFO without a reader, O_NONBLOCK makes this open fail at once instead of waiting
        // for one.
        return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                        private_file_mode);
    });
    if (fd < 0)
        return fail_errno(errno);
    fd = TRY(keep_if_regular(fd));
    // A file left by an earlier run may carry wider permissions.
    if (::fchmod(fd, private_file_mode) != 0) {
        int err = errno;
        ::close(fd);
        return fail_errno(err);
    }
    return fd;
}

// The temporary of a replacement is the store's own: a FIFO or a socket standing at its
// name is removed and the file made afresh. (A link there stays refused.)
Result<int> open_temp(int dir, const std::string& name)
{
    auto fd = open_for_write(dir, name);
    // An injected open failure is returned as it is; otherwise the code below could remove the
    // entry on account of a failure that never happened.
    if (fd || injected(FsOp::open, name))
        return fd;
    struct stat st {};
    // Every other kind of entry, and a failed look-up, gives back the first error, so only a FIFO
    // or a socket is ever unlinked here.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return fd;
    if (::unlinkat(dir, name.c_str(), 0) != 0)
        return fd;
    return open_for_write(dir, name);
}

Result<void> close_checked(int fd, std::string_view name)
{
    if (checked(FsOp::close, name, [&] { return ::close(fd); }) != 0) {
        int err = errno;
        // An injected failure skipped the real close, so the descriptor is closed here to avoid a
        // leak. After a real failure it is not tried again: on Linux the number is already
        // released and may belong to another file.
        if (injected(FsOp::close, name))
            ::close(fd);
        return fail_errno(err);
    }
    return {};
}

} // namespace

// ---- InputFile ------------------------------------------------------------------------

Result<std::size_t> InputFile::read(char* buffer, std::size_t size)
{
    // A signal that interrupts the read only repeats it. Fewer bytes than asked for is a normal
    // result, so callers that need a full buffer must loop.
    for (;;) {
        ssize_t n = ::read(m_fd.get(), buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return fail_errno(errno);
    }
}

// ---- StoreFolder ----------------------------------------------------------------------

Result<StoreFolder> StoreFolder::open(const fs::path& folder, Create create)
{
    std::vector<fs::path> parts;
    // A path with a trailing slash yields an empty last component, which would otherwise be taken
    // for a folder name.
    for (const auto& part : folder)
        if (!part.empty())
            parts.push_back(part);
    if (parts.empty())
        return fail_errno(ENOENT);

    // Everything from the last ".tavrin" on is the store's own and is walked link-free.
    size_t own_from = parts.size() - 1;
    // Searched from the end so that the last match counts. "/w/.tavrin/sessions" gives the base
    // "/w" and then the steps ".tavrin" and "sessions"; "/w/x" has no match, so only "x" is opened
    // as a step.
    for (size_t i = parts.size(); i-- > 0;) {
        if (parts[i] == app_folder) {
            own_from = i;
            break;
        }
    }
    fs::path base;
    for (size_t i = 0; i < own_from; ++i)
        base /= parts[i];
    // The base is empty when the steps begin at the first component: ".tavrin/sessions" starts
    // from ".".
    if (base.empty())
        base = folder.is_absolute() ? fs::path("/") : fs::path(".");

    if (create == Create::yes)
        TRY(create_dirs(base));
    int fd = ::open(base.c_str(), dir_flags);
    if (fd < 0)
        return fail_errno(errno);
    // One descriptor is held at a time: the parent is closed as soon as the step is done, whether
    // it worked or not, so an early return leaks nothing.
    for (size_t i = own_from; i < parts.size(); ++i) {
        auto next = open_sub(fd, parts[i].string(), create);
        ::close(fd);
        if (!next)
            return fail(next.error());
        fd = *next;
    }
    return StoreFolder(fd, folder);
}

Result<StoreFolder> StoreFolder::sub(std::string_view name, Create create) const
{
    int fd = TRY(open_sub(m_fd.get(), std::string(name), create));
    return StoreFolder(fd, m_path / name);
}

EntryKind StoreFolder::kind(std::string_view name) const
{
    struct stat st {};
    // Only a truly absent entry is reported as missing. Other failures, such as a refused
    // permission, become unreadable, so a caller does not take the name for free.
    if (::fstatat(m_fd.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EntryKind::missing : EntryKind::unreadable;
    if (S_ISREG(st.st_mode))
        return EntryKind::file;
    if (S_ISDIR(st.st_mode))
        return EntryKind::folder;
    if (S_ISLNK(st.st_mode))
        return EntryKind::link;
    return EntryKind::other;
}

std::optional<std::uint64_t> StoreFolder::size_of(std::string_view name) const
{
    struct stat st {};
    if (::fstatat(m_fd.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

Result<void> StoreFolder::replace(std::string_view name, const std::function<Result<void>(FileSink&)>& content) const
{
    std::string target(name);
    std::string temp = target + std::string(temp_suffix);
    int fd = TRY(open_temp(m_fd.get(), temp));

    BufferedSink sink(fd, temp);
    auto written = content(sink);
    // The sink still holds up to 64 KiB that no write has sent, so this flush must come before the
    // sync.
    if (written)
        written = sink.flush();
    if (!written) {
        ::close(fd);
        return fail(written.error());
    }
    // Synced before the rename, so that after a power cut the name does not refer to content that
    // never reached the disk. A failure here or in the close returns before the rename and leaves
    // the old file in place.
    if (checked(FsOp::sync, temp, [&] { return ::fsync(fd); }) != 0) {
        int err = errno;
        ::close(fd);
        return fail_errno(err);
    }
    TRY(close_checked(fd, temp));
    int dir = m_fd.get();
    if (checked(FsOp::rename, target, [&] { return ::renameat(dir, temp.c_str(), dir, target.c_str()); }) != 0)
        return fail_errno(errno);
    // The new content is in place; the folder flush only hardens the rename against a
    // power cut, so its failure does not fail the replacement.
    ::fsync(m_fd.get());
    return {};
}

Result<void> StoreFolder::replace(std::string_view name, std::string_view data) const
{
    return replace(name, [data](FileSink& sink) { return sink.write(data); });
}

Result<void> StoreFolder::write_whole(std::string_view name, std::string_view data) const
{
    std::string file(name);
    int fd = TRY(open_for_write(m_fd.get(), file));
    if (auto r = write_all(fd, file, data); !r) {
        ::close(fd);
        return r;
    }
    return close_checked(fd, file);
}

namespace {

std::unexpected<Error> too_large(std::uint64_t size, std::uint64_t bound)
{
    return std::unexpected<Error>(Error(fmt::format(fmt::runtime(err_file_too_large), size, bound), error_code::io));
}

} // namespace

Result<InputFile> StoreFolder::open_read(std::string_view name, std::uint64_t max_bytes) const
{
    InputFile in = TRY(open_read(name));
    struct stat st {};
    // Measured on the open descriptor, so the size belongs to the file that will be read. A file
    // of exactly max_bytes passes.
    if (::fstat(in.fd(), &st) != 0)
        return fail_errno(errno);
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return too_large(static_cast<std::uint64_t>(st.st_size), max_bytes);
    return in;
}

Result<InputFile> StoreFolder::open_read(std::string_view name) const
{
    std::string file(name);
    // Never blocking: a FIFO opens at once and is then refused like anything else that
    // is not a regular file. A regular file ignores the flag.
    int fd = checked(FsOp::open, file, [&] {
        return ::openat(m_fd.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    });
    if (fd < 0)
        return fail_errno(errno);
    return InputFile(TRY(keep_if_regular(fd)));
}

Result<std::string> StoreFolder::read_whole(std::string_view name) const
{
    InputFile in = TRY(open_read(name, max_whole_file_bytes));
    // Read straight into a string of the file's size, then on to the end for a file
    // that grew meanwhile.
    std::string out;
    struct stat st {};
    if (::fstat(in.fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        Result<void> read_in;
        // The callback must return the final length, so a read error leaves through read_in
        // instead. Returning the bytes actually read makes the string shorter if the file shrank
        // after fstat.
        out.resize_and_overwrite(static_cast<size_t>(st.st_size), [&](char* data, size_t size) {
            size_t at = 0;
            while (at < size) {
                auto n = in.read(data + at, size - at);
                if (!n) {
                    read_in = fail(n.error());
                    break;
                }
                if (*n == 0)
                    break;
                at += *n;
            }
            return at;
        });
        TRY(std::move(read_in));
    }
    char buffer[65536];
    // Also does the whole reading when fstat gave no size or a size of 0. The bound is tested
    // before appending, so a file of exactly the bound that gains one byte is refused.
    for (;;) {
        size_t n = TRY(in.read(buffer, sizeof buffer));
        if (n == 0)
            return out;
        if (out.size() + n > max_whole_file_bytes)
            return too_large(out.size() + n, max_whole_file_bytes);
        out.append(buffer, n);
    }
}

Result<std::vector<FolderEntry>> StoreFolder::list() const
{
    std::string own_name = m_path.filename().string();
    // A fresh open of "." rather than a duplicate of the folder's descriptor: closedir closes what
    // it was given, and a duplicate would share the read position, so a second listing would start
    // at the end.
    int fd = checked(FsOp::list, own_name, [&] { return ::openat(m_fd.get(), ".", dir_flags); });
    if (fd < 0)
        return fail_errno(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return fail_errno(err);
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            int err = errno;
            ::closedir(dir);
            if (err != 0)
                return fail_errno(err);
            return entries;
        }
        std::string_view n = e->d_name;
        if (n == "." || n == "..")
            continue;
        // The name is copied because the next readdir may overwrite the entry. One deleted since
        // it was read is listed with the kind missing.
        entries.push_back({std::string(n), kind(n)});
    }
}

Result<void> StoreFolder::remove_file(std::string_view name) const
{
    std::string file(name);
    if (checked(FsOp::unlink, file, [&] { return ::unlinkat(m_fd.get(), file.c_str(), 0); }) != 0)
        return fail_errno(errno);
    return {};
}

Result<void> StoreFolder::rename(std::string_view from, std::string_view to) const
{
    std::string source(from), target(to);
    int dir = m_fd.get();
    // An injected rename failure is matched against the new name, not the old one.
    if (checked(FsOp::rename, target, [&] { return ::renameat(dir, source.c_str(), dir, target.c_str()); }) != 0)
        return fail_errno(errno);
    ::fsync(dir); // as in replace: only hardens the rename
    return {};
}

Result<std::string> StoreFolder::keep_copy(std::string_view name, std::string_view suffix) const
{
    constexpr int most_tries = 1000;
    std::string source(name);
    int dir = m_fd.get();
    // Creating the link is itself the test for a free name, since linkat fails with EEXIST instead
    // of replacing. For "a" with the suffix ".old" the names tried are "a.old", "a.old-2" and so
    // on up to "a.old-1000".
    for (int n = 1; n <= most_tries; ++n) {
        std::string kept = source + std::string(suffix) + (n == 1 ? std::string() : "-" + std::to_string(n));
        if (checked(FsOp::link, kept, [&] { return ::linkat(dir, source.c_str(), dir, kept.c_str(), 0); }) == 0) {
            ::fsync(dir);
            return kept;
        }
        int err = errno;
        if (err == EEXIST)
            continue;
        // These three mean that no hard link can be made here, the last because the file has
        // reached its link limit; the copy below takes over.
        if (err != EPERM && err != EOPNOTSUPP && err != EMLINK)
            return fail_errno(err);
        // Unlike linkat, replace renames over an existing entry, so a name that is taken or cannot
        // be examined is passed over.
        if (kind(kept) != EntryKind::missing)
            continue;
        // The copy is bound by max_whole_file_bytes, which a hard link is not.
        std::string bytes = TRY(read_whole(source));
        TRY(replace(kept, bytes));
        return kept;
    }
    return fail_errno(EEXIST);
}

Result<void> StoreFolder::remove_tree(std::string_view name) const
{
    std::string entry(name);
    struct stat st {};
    if (::fstatat(m_fd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail_errno(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (checked(FsOp::unlink, entry, [&] { return ::unlinkat(m_fd.get(), entry.c_str(), 0); }) != 0)
            return fail_errno(errno);
        return {};
    }
    {
        StoreFolder folder = TRY(sub(entry, Create::no));
        // The list is complete before the first removal, so the folder is not read while it
        // changes. Each level of depth keeps one descriptor open, and the first failure ends the
        // whole removal.
        for (const auto& child : TRY(folder.list()))
            TRY(folder.remove_tree(child.name));
    }
    // Works only on an empty folder, so an entry added after the listing makes this fail rather
    // than vanish with it.
    if (::unlinkat(m_fd.get(), entry.c_str(), AT_REMOVEDIR) != 0)
        return fail_errno(errno);
    return {};
}

Result<void> write_atomic(const fs::path& target, const std::function<Result<void>(FileSink&)>& content)
{
    fs::path parent = target.parent_path();
    // A bare file name has an empty parent and is replaced in the current folder.
    auto folder = TRY(StoreFolder::open(parent.empty() ? fs::path(".") : parent, Create::no));
    return folder.replace(target.filename().string(), content);
}

// ---- test seam ------------------------------------------------------------------------

void inject_fs_failure(FsOp op, std::string name, int err)
{
    std::lock_guard lock(g_faults_mutex);
    // Entries add up: a second one for the same operation and name has no effect while the first
    // is armed.
    g_faults.push_back({op, std::move(name), err});
}

void clear_fs_failures()
{
    std::lock_guard lock(g_faults_mutex);
    g_faults.clear();
}

} // namespace tavrin::store
