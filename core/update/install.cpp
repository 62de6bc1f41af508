// Download, verification and replacement of the installed executable.

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http_client.hpp"
#include "update/request.hpp"
#include "update/texts.hpp"
#include "update/updater.hpp"

namespace tavrin::update {

namespace {

Error os_failure(std::string_view what, const std::filesystem::path& path, int err)
{
    return Error(fmt::format("{} ({}): {}", what, path.string(), os_error_text(err)), error_code::io);
}

// TempFile::beside builds names from these two parts and remove_stale_downloads recognises
// leftovers by them. After a change here, files left under the former pattern are no longer found.
constexpr std::string_view download_infix = ".update-";
constexpr std::size_t download_unique_chars = 6; // mkostemp's "XXXXXX"

// ".tavrin.update-" for a program named tavrin.
std::string download_prefix(const std::filesystem::path& program)
{
    return "." + program.filename().string() + std::string(download_infix);
}

// The download file: created 0600 beside the target (so the rename stays on one
// filesystem), removed on every path that does not end in the rename.
class TempFile {
public:
    static Result<TempFile> beside(const std::filesystem::path& target)
    {
        std::string pattern =
            (target.parent_path() / (download_prefix(target) + std::string(download_unique_chars, 'X'))).string();
        // mkostemp replaces the X's inside `pattern`, so afterwards it holds the real name of the
        // file.
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return fail(os_failure(texts::temp_create_failed, target.parent_path(), errno));
        return TempFile(fd, pattern);
    }
    // The source is left with descriptor -1 and m_keep set, so its destructor neither closes nor
    // unlinks what now belongs to the new object.
    TempFile(TempFile&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)),
          m_keep(std::exchange(other.m_keep, true))
    {
    }
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_keep)
            ::unlink(m_path.c_str());
    }

    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    Result<void> close()
    {
        // The descriptor is given up before the result is known, so the destructor cannot close it
        // a second time. If closing fails, m_keep is still false and the file is removed.
        int rc = ::close(std::exchange(m_fd, -1));
        if (rc != 0)
            return fail(os_failure(texts::temp_write_failed, m_path, errno));
        return {};
    }
    // The file has been renamed into place; nothing is left to remove.
    void release() { m_keep = true; }

private:
    TempFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd;
    std::filesystem::path m_path;
    bool m_keep = false;
};

// Writes the package body into the download file, within the size bound.
struct FileSink final : net::ResponseSink {
    int fd = -1;
    std::filesystem::path path;
    std::uint64_t max_bytes = 0;
    // Must point to a callback before the transfer starts, since on_data dereferences it; the
    // callback itself may be empty.
    const ChunkCallback* on_chunk = nullptr;
    int status = 0;
    std::optional<std::string> location; // of a redirect; nothing is written then
    // Stays empty without a usable Content-Length; the check for a short package is then left out.
    std::optional<std::uint64_t> total;
    std::uint64_t written = 0;
    std::optional<Error> error;

    // Has no return value to stop the transfer with. An error set here takes effect in on_data,
    // which refuses the first chunk, and in download, which looks at it after perform.
    void on_head(const net::ResponseHead& head) override
    {
        status = head.status;
        if (is_redirect(status))
            location = head.header("Location");
        // The length of a redirect or an error page says nothing about the package.
        if (status != 200)
            return;
        if (auto length = head.header("Content-Length")) {
            std::uint64_t n = 0;
            auto text = trim_ascii_space(*length);
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            // The whole text must be a number in range: "123" sets the total, "123a" or a value
            // past 64 bits leaves it empty.
            if (ec == std::errc() && end == text.data() + text.size())
                total = n;
        }
        if (total && *total > max_bytes)
            error = Error(fmt::format("{} {} bytes", texts::package_too_large, max_bytes));
    }

    bool on_data(std::string_view chunk) override
    {
        if (status != 200 || error)
            return false;
        // The bound holds even if the server named no length or a wrong one. With a limit of 100
        // and 90 written, a chunk of 10 fits, while one of 11 is refused before any of it is
        // written.
        if (written + chunk.size() > max_bytes) {
            error = Error(fmt::format("{} {} bytes", texts::package_too_large, max_bytes));
            return false;
        }
        size_t done = 0;
        while (done < chunk.size()) {
            // write may take only part of the data, so the loop goes on from `done`; an
            // interrupted call is simply repeated.
            ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = os_failure(texts::temp_write_failed, path, errno);
                return false;
            }
            done += static_cast<size_t>(n);
        }
        written += chunk.size();
        // Reports the size of this chunk, not the running sum, once it is fully written.
        if (*on_chunk)
            (*on_chunk)(chunk.size(), total);
        return true;
    }
};

// A configured path is resolved through all its links; without one, the kernel's link to the
// running executable gives the path.
Result<std::filesystem::path> installed_path(const UpdaterSettings& settings)
{
    std::error_code ec;
    // The file itself, not a link to it: the link would be replaced, not the program.
    auto path = settings.install_path ? std::filesystem::canonical(*settings.install_path, ec)
                                      : std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return failf("{} ({}): {}", texts::installed_missing,
                     settings.install_path ? settings.install_path->string() : std::string("/proc/self/exe"),
                     ec.message());
    return path;
}

// Flushing the folder makes the rename itself last through a crash. The program has already been
// replaced by then, so a folder that cannot be opened is only logged.
void sync_folder(const std::filesystem::path& dir)
{
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        log::get("tavrin::update")->warn("cannot flush folder path={} error={}", dir.string(), os_error_text(errno));
        return;
    }
    ::fsync(dfd);
    ::close(dfd);
}

} // namespace

Result<void> check_signed_version(const Signature& signature, std::string_view version)
{
    // The comment is split at spaces and tabs, and every "version:" field must equal the offered
    // version exactly. For an offered 1.3.0, "file:a version:1.3.0" passes and "version:1.2.0"
    // fails.
    std::string_view comment = signature.trusted_comment;
    constexpr std::string_view prefix = "version:";
    size_t at = 0;
    while (at < comment.size()) {
        // Two blanks in a row give an empty field, which lacks the prefix and is passed over.
        size_t end = comment.find_first_of(" \t", at);
        if (end == std::string_view::npos)
            end = comment.size();
        std::string_view field = comment.substr(at, end - at);
        // A comment without the field (minisign's own "timestamp:… file:…") says nothing
        // about the version; one that has it must name the offered version.
        if (field.starts_with(prefix) && field.substr(prefix.size()) != version)
            return failf(fmt::runtime(texts::version_not_signed), version);
        at = end + 1;
    }
    return {};
}

namespace {

// The package at `url` into the download file, following redirects like the manifest.
Result<void> download(net::HttpClient& http, std::string url, bool loopback_http, const TransferBounds& bounds,
                      const TempFile& temp, const ChunkCallback& on_chunk)
{
    net::HttpRequest request;
    request.url = std::move(url);
    request.min_speed = net::HttpRequest::SpeedFloor{bounds.stall_bytes_per_second, bounds.stall_window};
    // One deadline covers all hops. Each request gets only the time that is left, so a chain of
    // redirects cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + bounds.package_timeout;
    for (int hop = 0;; ++hop) {
        // A new sink for each hop, so that no status, location or length carries over. The file is
        // still empty after a redirect because only a 200 writes to it.
        FileSink sink;
        sink.fd = temp.fd();
        sink.path = temp.path();
        sink.max_bytes = bounds.package_max_bytes;
        sink.on_chunk = &on_chunk;
        request.timeout = remaining(deadline);
        auto done = http.perform(request, sink);
        // Looked at before the result of perform, because the sink knows the precise reason, such
        // as a full disk or a package over the limit.
        if (sink.error)
            return fail(std::move(*sink.error));
        if (!done)
            return fail(request_error(done.error(), texts::download_failed));
        if (sink.location) {
            // `hop` counts the redirects already followed: with a maximum of 3, hops 0 to 2 may
            // redirect and a redirect at hop 3 fails.
            if (hop == max_redirects)
                return failf("{} {} times", texts::too_many_redirects, max_redirects);
            request.url = TRY(redirect_target(request.url, *sink.location, loopback_http));
            continue;
        }
        // A redirect without a Location also ends here, as its status is not 200.
        if (sink.status != 200)
            return failf("{} {}", texts::package_status, sink.status);
        if (sink.total && sink.written != *sink.total)
            return failf("{}: {} of {} bytes", texts::package_short, sink.written, *sink.total);
        return {};
    }
}

} // namespace

std::size_t remove_stale_downloads(const std::filesystem::path& program)
{
    const std::string prefix = download_prefix(program);
    auto is_download_name = [&](const std::string& name) {
        // For a program named tavrin, ".tavrin.update-a1B2c3" matches, while
        // ".tavrin.update-notes.txt" is too long and stays.
        if (name.size() != prefix.size() + download_unique_chars || !name.starts_with(prefix))
            return false;
        for (char c : std::string_view(name).substr(prefix.size()))
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                return false;
        return true;
    };
    std::error_code ec;
    std::filesystem::directory_iterator it(program.parent_path(), ec);
    // A folder that cannot be read counts as nothing removed and is not reported as an error.
    if (ec)
        return 0;
    std::size_t removed = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const auto& path = it->path();
        if (!is_download_name(path.filename().string()))
            continue;
        // symlink_status: a link is never followed, and never counts as a download.
        std::error_code st;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, st)))
            continue;
        // unlink removes the name, never what a name might meanwhile lead to.
        if (::unlink(path.c_str()) == 0) {
            ++removed;
            log::get("tavrin::update")->info("stale update download removed path={}", path.string());
        } else {
            log::get("tavrin::update")
                ->warn("cannot remove stale update download path={} error={}", path.string(), os_error_text(errno));
        }
    }
    return removed;
}

Result<std::filesystem::path> Updater::download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                                            const DownloadedCallback& on_downloaded) const
{
    // Without a key nothing could be verified, so the call ends before any request is made.
    if (trim_ascii_space(m_settings.pubkey).empty())
        return fail(std::string(texts::pubkey_missing));
    auto key = TRY(parse_public_key(m_settings.pubkey));
    // Taken from the configured endpoint and applied to the package URL and its redirects alike,
    // so an update's own URL cannot widen what is allowed.
    const bool loopback_http = allows_loopback_http(m_settings.endpoint);
    TRY(check_url(update.url, texts::package_url_unusable, loopback_http));

    auto target = TRY(installed_path(m_settings));
    // The mode read here is given to the new file after verification. Masked with 07777 it loses
    // the file type: 0100755 becomes 0755.
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return fail(os_failure(texts::installed_missing, target, errno));
    if (!S_ISREG(st.st_mode))
        return failf("{} ({})", texts::installed_not_file, target.string());

    // Created before the download, so a folder that cannot be written to fails without any
    // transfer. From here on each early return removes the file through its destructor.
    auto temp = TRY(TempFile::beside(target));
    TRY(download(*m_http, update.url, loopback_http, m_settings.bounds, temp, on_chunk));
    if (on_downloaded)
        on_downloaded();

    // Reads through the descriptor the download was written to, not by name, so a file put under
    // that name meanwhile is not what gets checked.
    TRY(verify_file(temp.fd(), update.signature, key));
    // Only now is the trusted comment known to be the signer's.
    TRY(check_signed_version(update.signature, update.version));

    // Only a verified package gets the program's mode (until now it was 0600).
    if (::fchmod(temp.fd(), st.st_mode & 07777) != 0)
        return fail(os_failure(texts::temp_write_failed, temp.path(), errno));
    // The contents must reach the disk before the rename; otherwise a crash could leave the
    // program's name on an incomplete file.
    if (::fsync(temp.fd()) != 0)
        return fail(os_failure(texts::temp_write_failed, temp.path(), errno));
    // Closed by hand because the destructor would drop an error reported at this point, and the
    // rename must not follow one.
    TRY(temp.close());
    // Replaces the name in one step: whoever opens the target finds either the old program or the
    // new one. A process already running keeps the old file.
    if (::rename(temp.path().c_str(), target.c_str()) != 0)
        return fail(os_failure(texts::replace_failed, target, errno));
    // Must come after the rename succeeded; any earlier, a failed rename would leave the download
    // behind.
    temp.release();
    sync_folder(target.parent_path());
    return target;
}

} // namespace tavrin::update
