/*
 * Replaces, reads and preserves files through POSIX calls, handing failures back as Result errors.
 * A replacement goes through a neighbouring temporary file in a fixed order: open, write, flush,
 * close, rename, then the folder flush. One shared cleanup serves the failures between the open
 * and the rename. A step number shared by the whole process lets tests make that sequence fail at
 * a chosen point. The target's folder must exist beforehand, since write_atomic does not create
 * it.
 */
#include "base/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <stdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.hpp"

namespace tavrin {

namespace {

// -1 matches no step, as the enumerators start at 0. The value is not used up by a failure: it
// stays until the next call that sets or clears it.
std::atomic<int> g_fail_step{-1};

constexpr std::string_view not_regular_file_text = "not a regular file";

bool injected(AtomicStep step)
{
    return g_fail_step.load() == static_cast<int>(step);
}

std::string errno_text(int err)
{
    return std::strerror(err);
}

// The message is the operating system's text alone, as callers wrap it in their own.
Error io_error(std::string_view, const std::filesystem::path&, int err)
{
    return Error::from_errno(err);
}

} // namespace

void inject_atomic_write_failure(std::optional<AtomicStep> step)
{
    g_fail_step.store(step ? static_cast<int>(*step) : -1);
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view data, FileMode mode)
{
    std::filesystem::path tmp = target;
    // Same folder as the target, so the rename stays within one file system. The name is fixed per
    // target, so two writes of one target must not overlap.
    tmp += ".tmp";
    mode_t perms = mode == FileMode::secret ? 0600 : 0666;

    // O_TRUNC reuses a leftover .tmp; O_NOFOLLOW makes the open fail on a symbolic link of that
    // name instead of writing through it.
    int fd = injected(AtomicStep::open)
                 ? (errno = EACCES, -1)
                 : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, perms);
    if (fd < 0)
        return fail(io_error("cannot create", tmp, errno));

    // The error is already built when this runs, so close and unlink cannot disturb the errno it
    // was made from.
    auto abandon = [&](Error e) -> Result<void> {
        if (fd >= 0)
            ::close(fd);
        ::unlink(tmp.c_str());
        return fail(std::move(e));
    };

    // A .tmp left by an earlier crash may carry wider permissions.
    if (mode == FileMode::secret && ::fchmod(fd, 0600) != 0)
        return abandon(io_error("cannot set permissions of", tmp, errno));

    size_t done = 0;
    // A write may take less than it was offered: if 4 of 10 bytes go, the next call starts at byte
    // 4 with 6 left.
    while (done < data.size()) {
        ssize_t n =
            injected(AtomicStep::write) ? (errno = ENOSPC, -1) : ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(io_error("cannot write", tmp, errno));
        }
        done += static_cast<size_t>(n);
    }
    // Empty data never enters the loop, so the injected write failure has to be raised here.
    if (injected(AtomicStep::write) && data.empty())
        return abandon(io_error("cannot write", tmp, ENOSPC));

    // Flushed before the rename, or a power cut could leave the target's name on content that
    // never reached the disk.
    if (injected(AtomicStep::sync) || ::fsync(fd) != 0)
        return abandon(io_error("cannot flush", tmp, injected(AtomicStep::sync) ? EIO : errno));

    int close_rc = injected(AtomicStep::close) ? (errno = EIO, -1) : ::close(fd);
    // Given up whatever close returned, so that abandon does not close the number again: another
    // thread may have been handed it by then.
    fd = -1;
    if (close_rc != 0)
        return abandon(io_error("cannot close", tmp, errno));

    if (injected(AtomicStep::rename) || ::rename(tmp.c_str(), target.c_str()) != 0)
        return abandon(io_error("cannot replace", target, injected(AtomicStep::rename) ? EXDEV : errno));

    // The new content is in place; a folder that cannot be flushed only weakens
    // durability across a power cut, so it is a warning, not a failed save.
    std::filesystem::path dir = target.parent_path();
    // A bare file name has no parent path; its folder is the current one.
    if (dir.empty())
        dir = ".";
    int dfd =
        injected(AtomicStep::sync_dir) ? (errno = EIO, -1) : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    } else {
        log::get("tavrin::fs")->warn("cannot flush folder path={} error={}", dir.string(), errno_text(errno));
    }
    return {};
}

Result<void> create_dirs(const std::filesystem::path& dir, FileMode mode)
{
    if (dir.empty())
        return {};
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        return {};
    // Parents come first, as mkdir makes one level only. The root is its own parent, and the
    // second test ends the recursion there.
    if (auto parent = dir.parent_path(); !parent.empty() && parent != dir)
        TRY(create_dirs(parent, mode));
    mode_t perms = mode == FileMode::secret ? 0700 : 0777;
    // EEXIST is let through because someone else may have made the folder since the check above.
    // If the name belongs to a file instead, the next check turns it into ENOTDIR.
    if (::mkdir(dir.c_str(), perms) != 0 && errno != EEXIST)
        return fail(io_error("cannot create folder", dir, errno));
    if (!std::filesystem::is_directory(dir, ec))
        return fail(io_error("cannot create folder", dir, ENOTDIR));
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit)
{
    // Never blocking: a FIFO opens at once and is refused with anything else that is
    // not a regular file, before a read could wait or never end. A regular file
    // ignores the flag.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(io_error("cannot open", path, errno));
    auto give_up = [&](Error e) -> Result<std::string> {
        ::close(fd);
        return fail(std::move(e));
    };
    struct stat st {};
    // Asked of the open descriptor, not of the path, so what is checked is what gets read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0)
        return give_up(io_error("cannot look at", path, errno));
    if (S_ISDIR(st.st_mode))
        return give_up(io_error("cannot read", path, EISDIR));
    if (!S_ISREG(st.st_mode))
        return give_up(Error(std::string(not_regular_file_text), error_code::io));
    if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > limit)
        return give_up(io_error("cannot read", path, EFBIG));

    // The size is only a hint: the kernel's own files report none, and a file may grow.
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return give_up(io_error("cannot read", path, errno));
        }
        if (n == 0)
            break;
        // The buffer never holds more than the limit, so the subtraction cannot wrap. With a limit
        // of 10 and 8 bytes held, a read of 3 exceeds the 2 left and fails.
        if (static_cast<std::size_t>(n) > limit - out.size())
            return give_up(io_error("cannot read", path, EFBIG));
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<std::filesystem::path> set_aside(const std::filesystem::path& file)
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char stamp[32];
    std::size_t len = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    const std::string base = file.string() + ".damaged-" + std::string(stamp, len);
    constexpr int most_tries = 1000;
    for (int n = 1; n <= most_tries; ++n) {
        // The first try has the stamp alone, the second ends in "-2", so files set aside within
        // the same second get different names.
        std::filesystem::path aside = n == 1 ? base : base + "-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        int err = errno;
        if (err == EEXIST)
            continue;
        if (err != EINVAL && err != ENOSYS)
            return fail(io_error("cannot set aside", file, err));
        // A file system without the no-replace rename: a link never replaces either.
        if (::link(file.c_str(), aside.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return fail(io_error("cannot set aside", file, errno));
        }
        // The file briefly has both names, so its content is never without one.
        if (::unlink(file.c_str()) != 0)
            return fail(io_error("cannot set aside", file, errno));
        return aside;
    }
    return fail(io_error("cannot set aside", file, EEXIST));
}

} // namespace tavrin
