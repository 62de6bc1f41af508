/*
 * Reads, replaces, lists and removes entries through the descriptor of an opened folder, so the
 * path leading to that folder is not looked up again. replace_at fills a temporary file, by
 * write_all or a caller's function, and renames it into place. remove_at gathers names with
 * each_name and calls itself on the subfolder's descriptor. read_text_at puts type and UTF-8
 * checks around open_for_reading and read_all.
 */
#include "tools/files/file_io.hpp"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"

namespace tavrin::tools {

namespace {

constexpr int name_tries = 16; // temporary names taken before giving up
constexpr int swap_tries = 16; // a folder and a link trading places under removal

// The process id keeps processes apart and the atomic counter keeps threads apart: process 4711
// gets .tavrin-4711-0.tmp, then .tavrin-4711-1.tmp. A leftover file can still hold a name, which
// is why replace_at retries.
std::string temporary_name()
{
    static std::atomic<unsigned> counter{0};
    // Hidden, so the walks of find and search pass it over while it exists.
    return fmt::format(".tavrin-{}-{}.tmp", ::getpid(), counter.fetch_add(1));
}

} // namespace

Result<void> write_all(int fd, std::string_view data)
{
    size_t done = 0;
    while (done < data.size()) {
        // write may take fewer bytes than offered. If 6 of 10 go through, the next round starts at
        // offset 6 with 4 left.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::from_errno(errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

// Reads from the descriptor's current offset to the end. Bytes are kept as they are, zeros
// included, and a read error drops what was gathered.
Result<std::string> read_all(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::from_errno(errno));
        }
        if (n == 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

Result<void> replace_at(int dir, const std::string& name, const FileFill& fill, std::optional<mode_t> mode)
{
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // The rename would refuse a folder too, but only after the new contents had been written.
        if (S_ISDIR(st.st_mode))
            return fail(os_error_text(EISDIR));
        // The mask drops the file type: 0100644 becomes 0644. A link's own bits are not taken
        // over.
        if (!mode && S_ISREG(st.st_mode))
            mode = st.st_mode & 07777;
    }
    std::string tmp;
    UniqueFd out;
    for (int i = 0; i < name_tries && !out.valid(); ++i) {
        tmp = temporary_name();
        // O_EXCL fails on a name that exists, even as a dangling link, so no other file is opened
        // here. A taken name leads to the next try; another error ends the call.
        out = UniqueFd(
            ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode ? *mode : 0666));
        if (!out.valid() && errno != EEXIST)
            return fail(Error::from_errno(errno));
    }
    if (!out.valid())
        return fail(Error::from_errno(EEXIST));
    // The error is built before this runs, so closing and unlinking cannot overwrite the errno it
    // came from.
    auto abandon = [&](Error e) {
        out.reset();
        ::unlinkat(dir, tmp.c_str(), 0);
        return fail(std::move(e));
    };
    // The umask must not narrow the bits an existing file had.
    if (mode && ::fchmod(out.get(), *mode) != 0)
        return abandon(Error::from_errno(errno));
    if (auto r = fill(out.get()); !r)
        return abandon(r.error());
    // Flushed before the rename, so that a crash does not leave the final name on contents that
    // had not reached the disk.
    if (::fsync(out.get()) != 0)
        return abandon(Error::from_errno(errno));
    // close can report a late write error. release gives the descriptor up first, so abandon does
    // not close the number a second time, when another thread may already own it.
    if (::close(out.release()) != 0)
        return abandon(Error::from_errno(errno));
    if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0)
        return abandon(Error::from_errno(errno));
    return {};
}

Result<void> replace_at(int dir, const std::string& name, std::string_view data)
{
    return replace_at(dir, name, [data](int fd) { return write_all(fd, data); });
}

Result<UniqueFd> open_for_reading(int dir, const std::string& name, bool follow)
{
    // Without follow, a link in last place makes the open fail. O_NOCTTY keeps a terminal opened
    // here from becoming the controlling one.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    UniqueFd fd(::openat(dir, name.c_str(), flags));
    if (!fd.valid())
        return fail(Error::from_errno(errno));
    // Reads then block as usual (only a FIFO or device would care).
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0)
        (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

Result<std::string> read_link_at(int dir, const std::string& name)
{
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
        if (n < 0)
            return fail(Error::from_errno(errno));
        // readlinkat cuts a long target without saying so, so a full buffer may be incomplete. A
        // target of 256 bytes fills the first buffer and is read again with 512.
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

Result<std::string> read_text_at(int dir, const std::string& name)
{
    auto fd = TRY(open_for_reading(dir, name));
    struct stat st {};
    // Checks the opened descriptor, not the name, so the entry that is checked is the one that is
    // read.
    if (::fstat(fd.get(), &st) != 0)
        return fail(Error::from_errno(errno));
    // Only a plain file: a FIFO or device could hang the call.
    if (!S_ISREG(st.st_mode))
        return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    auto data = TRY(read_all(fd.get()));
    if (!utf8::is_valid(data))
        return fail(std::string(utf8::not_utf8_message));
    return data;
}

Result<void> each_name(int dir, const std::function<bool(const std::string&)>& visit)
{
    // A descriptor of its own: the listing moves its offset, and closedir closes it.
    int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return fail(Error::from_errno(errno));
    DIR* d = ::fdopendir(own);
    if (!d) {
        // fdopendir takes over the descriptor only on success. errno is saved because close may
        // change it.
        int err = errno;
        ::close(own);
        return fail(Error::from_errno(err));
    }
    while (const dirent* e = ::readdir(d)) {
        // Copied because the next readdir may overwrite the entry.
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (!visit(name))
            break;
    }
    ::closedir(d);
    return {};
}

Result<void> remove_at(int dir, const std::string& name)
{
    // The folder a spot stands in is never emptied through its own name.
    if (name.empty() || name == "." || name == "..")
        return fail(os_error_text(EINVAL));
    for (int i = 0; i < swap_tries; ++i) {
        if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT)
            return {};
        // unlink refuses a folder with EISDIR on Linux and with EPERM on other systems; both lead
        // on to the folder branch.
        if (errno != EISDIR && errno != EPERM)
            return fail(Error::from_errno(errno));
        UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.valid()) {
            if (errno == ENOENT)
                return {};
            if (errno == ELOOP || errno == ENOTDIR)
                continue; // no longer a folder: unlink it as what it is now
            return fail(Error::from_errno(errno));
        }
        // Names are gathered first, since removing entries during a listing can make readdir skip
        // some. The subfolder's descriptor stays open until its children are gone, one per level
        // of depth.
        std::vector<std::string> names;
        TRY(each_name(sub.get(), [&](const std::string& child) {
            names.push_back(child);
            return true;
        }));
        for (const auto& child : names)
            TRY(remove_at(sub.get(), child));
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return {};
        // ENOTDIR means that something else has taken the folder's place, so the next round tries
        // unlink again.
        if (errno != ENOTDIR)
            return fail(Error::from_errno(errno));
    }
    return fail(Error::from_errno(EBUSY));
}

// Counts line feeds and adds one for an unfinished last line: "a\nb" and "a\nb\n" both give 2, and
// "\n" gives 1.
size_t count_lines(std::string_view text)
{
    if (text.empty())
        return 0;
    size_t n = 0;
    for (char c : text)
        if (c == '\n')
            ++n;
    if (text.back() != '\n')
        ++n;
    return n;
}

} // namespace tavrin::tools
