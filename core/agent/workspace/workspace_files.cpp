/*
 * Reads a file's leading bytes through one descriptor: open without waiting, check the type, then
 * read up to the cap.
 */
#include "agent/workspace/workspace_files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "store/store_folder.hpp"

namespace tavrin::agent {

Result<std::optional<SmallFile>> read_small_file(const std::filesystem::path& path, std::size_t cap, Links links)
{
    // O_NONBLOCK: opening a FIFO without a writer, or a device, must not wait.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Refuses a link only in the last path component; links in parent folders are still followed,
    // so load_project_rules resolves the path first.
    if (links == Links::refuse)
        flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.valid()) {
        int err = errno;
        // With links followed, ELOOP means a link cycle and is reported as an error.
        if (err == ENOENT || err == ENOTDIR || (err == ELOOP && links == Links::refuse))
            return std::optional<SmallFile>{};
        return fail(os_error_text(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(os_error_text(errno));
    // Checked on the open descriptor, so the file tested is the file read, even if the path is
    // replaced meanwhile.
    if (!S_ISREG(st.st_mode))
        return std::optional<SmallFile>{};

    SmallFile file;
    file.size = static_cast<std::uintmax_t>(st.st_size);
    // One byte past the cap tells whether there is more.
    std::string& bytes = file.bytes;
    bytes.resize(cap + 1);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(os_error_text(errno));
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // With a cap of 65536, reading 65537 bytes sets truncated and drops the extra byte; exactly
    // 65536 does not.
    file.truncated = done > cap;
    bytes.resize(file.truncated ? cap : done);
    return file;
}

} // namespace tavrin::agent
