/*
 * Swaps a file's bytes by building a sibling temporary and renaming it into place, loads text with
 * a UTF-8 check, and counts lines. The replacement runs in a fixed order: stat the target, write,
 * sync, close, rename; failures after the temporary is opened unlink it.
 */
#include "tools/file_io.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"

namespace tavrin::tools {

namespace fs = std::filesystem;

namespace {

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

Error errno_error()
{
    return Error(os_error_text(errno), errno == ENOENT ? error_code::not_found : error_code::io);
}

} // namespace

Result<void> replace_file_contents(const fs::path& path, std::string_view data)
{
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return fail(os_error_text(EISDIR));
        mode = st.st_mode & 07777;
        keep_mode = true;
    }
    fs::path tmp = path;
    // The process id separates processes and the counter separates calls within one, so two
    // writers of the same path do not share a temporary.
    static std::atomic<unsigned> counter{0};
    tmp += fmt::format(".tavrin-{}-{}.tmp", ::getpid(), counter.fetch_add(1));
    Fd out;
    out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (out.fd < 0)
        return fail(errno_error());
    auto abandon = [&](Error e) {
        ::close(out.fd);
        out.fd = -1;
        ::unlink(tmp.c_str());
        return fail(std::move(e));
    };
    // open() applies the umask to the mode, so an existing file's bits are set again exactly; a
    // new file keeps 0666 less the umask.
    if (keep_mode && ::fchmod(out.fd, mode) != 0)
        return abandon(errno_error());
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(out.fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(errno_error());
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(out.fd) != 0)
        return abandon(errno_error());
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return fail(errno_error());
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // Built before the unlink, which may overwrite errno.
        auto e = errno_error();
        ::unlink(tmp.c_str());
        return fail(std::move(e));
    }
    return {};
}

Result<std::string> read_text_file(const fs::path& path)
{
    auto data = TRY(tavrin::read_file(path));
    if (!utf8::is_valid(data))
        return fail(std::string(invalid_utf8_text));
    return data;
}

size_t count_lines(std::string_view text)
{
    if (text.empty())
        return 0;
    size_t n = 0;
    for (char c : text)
        if (c == '\n')
            ++n;
    // An unterminated last line still counts: "a\nb" has one line feed and gives 2, and "a\nb\n"
    // gives 2 as well.
    if (text.back() != '\n')
        ++n;
    return n;
}

} // namespace tavrin::tools
