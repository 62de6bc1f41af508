/*
 * Appends lines to a session's journal and forces them to disk on request. Opening first cuts off
 * an unfinished last line, so that new records start on a line of their own; after any number of
 * append_line calls, sync must succeed before they count as stored. A process-wide, mutex-guarded
 * list of injected errors is consulted before the journal is opened, written or synced.
 */
#include "session/flusher_journal.hpp"

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "session/texts.hpp"
#include "store/texts.hpp"

namespace tavrin::persist {

namespace {

struct Fault {
    store::FsOp op;
    int err;
    // Matching calls still to let through. With 2, two calls pass and the third fails, as does
    // each later one until the list is cleared.
    std::size_t after;
};

std::mutex g_mutex;
std::vector<Fault> g_faults;

// The injected error for one more `op`, or 0.
int injected(store::FsOp op)
{
    std::lock_guard lock(g_mutex);
    for (auto& f : g_faults) {
        // The first entry for an operation decides; later entries for the same one are not
        // reached.
        if (f.op != op)
            continue;
        if (f.after > 0) {
            --f.after;
            return 0;
        }
        return f.err;
    }
    return 0;
}

std::unexpected<Error> fail_errno(int err)
{
    return std::unexpected<Error>(Error::from_errno(err));
}

constexpr std::size_t tail_chunk = 8192;

// Cuts a journal that does not end in LF back to just after its last LF (or to empty).
Result<void> cut_torn_tail(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail_errno(errno);
    off_t end = st.st_size;
    if (end == 0)
        return {};
    char last = 0;
    if (::pread(fd, &last, 1, end - 1) != 1)
        return fail_errno(errno == 0 ? EIO : errno);
    if (last == '\n')
        return {};
    // Zero doubles as "no LF found yet", which is unambiguous because an LF at offset 0 already
    // gives 1.
    off_t keep = 0;
    char buffer[tail_chunk];
    for (off_t pos = end; pos > 0 && keep == 0;) {
        // Reads backwards in chunks: for 10000 bytes, first 1808 to 9999, then 0 to 1807.
        off_t start = pos > static_cast<off_t>(tail_chunk) ? pos - static_cast<off_t>(tail_chunk) : 0;
        auto want = static_cast<size_t>(pos - start);
        ssize_t n = ::pread(fd, buffer, want, start);
        if (n != static_cast<ssize_t>(want))
            return fail_errno(n < 0 ? errno : EIO);
        for (size_t i = want; i-- > 0;) {
            if (buffer[i] == '\n') {
                keep = start + static_cast<off_t>(i) + 1;
                break;
            }
        }
        pos = start;
    }
    if (::ftruncate(fd, keep) != 0)
        return fail_errno(errno);
    return {};
}

} // namespace

Result<JournalAppender> JournalAppender::open(const std::filesystem::path& session_folder)
{
    store::StoreFolder dir = TRY(store::StoreFolder::open(session_folder, store::Create::no));
    if (int err = injected(store::FsOp::open))
        return fail_errno(err);
    std::string name(store::journal_file);
    // Reading is needed for the tail check, and O_NOFOLLOW makes a symbolic link fail to open.
    UniqueFd fd(::openat(dir.fd(), name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return fail_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail_errno(errno);
    if (!S_ISREG(st.st_mode))
        return fail_errno(EINVAL);
    TRY(cut_torn_tail(fd.get()));
    return JournalAppender(std::move(fd));
}

Result<void> JournalAppender::append_line(std::string_view line)
{
    if (int err = injected(store::FsOp::write))
        return fail_errno(err);
    size_t done = 0;
    // A write may take only part of the line, so the rest is retried. An error midway leaves a
    // partial line, which the next open cuts away.
    while (done < line.size()) {
        ssize_t n = ::write(m_fd.get(), line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno(errno);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<void> JournalAppender::sync()
{
    if (int err = injected(store::FsOp::sync))
        return fail_errno(err);
    if (::fsync(m_fd.get()) != 0)
        return fail_errno(errno);
    return {};
}

void inject_append_failure(store::FsOp op, int err, std::size_t after)
{
    std::lock_guard lock(g_mutex);
    g_faults.push_back({op, err, after});
}

void clear_append_failures()
{
    std::lock_guard lock(g_mutex);
    g_faults.clear();
}

} // namespace tavrin::persist
