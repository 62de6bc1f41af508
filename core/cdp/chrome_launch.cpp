/*
 * Prepares what is needed to start a browser: the program's path, a profile folder closed to other
 * users, and the argument list that names that folder. The folder is created first and inspected
 * afterwards, so a new one and one that was already there pass the same checks. Failures come back
 * as errors that name the folder; a browser that is not found is an empty optional instead.
 */
#include "cdp/chrome_launch.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "cdp/cdp_texts.hpp"
#include "platform/known_folders.hpp"

namespace tavrin::tools::cdp_detail {

namespace fs = std::filesystem;

namespace {

Error refused(const fs::path& folder, std::string_view why)
{
    return Error(fmt::format(fmt::runtime(cdp_texts::profile_unusable), folder.string(), why));
}

Error create_failed(const fs::path& folder, int err)
{
    return Error(fmt::format(fmt::runtime(cdp_texts::profile_create_failed), folder.string(), os_error_text(err)));
}

// Creates the missing folders above `folder` as private ones (the XDG rule for data folders).
Result<void> make_parents(const fs::path& folder)
{
    // Walks up to the nearest entry that exists, then creates downwards. With only /home/u present
    // and /home/u/a/b/c wanted, missing holds /home/u/a/b and /home/u/a, and the reverse loop
    // makes a before b. The root test is needed because the root is its own parent and the walk
    // would not end there.
    fs::path parent = folder.parent_path();
    std::vector<fs::path> missing;
    for (fs::path p = parent; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0)
            break;
        missing.push_back(p);
    }
    // EEXIST is accepted because another thread or process may have created the folder since the
    // walk.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return fail(create_failed(folder, errno));
    return {};
}

} // namespace

std::optional<fs::path> find_chrome(const std::vector<fs::path>& locations, const std::vector<std::string>& names,
                                    std::string_view search_path)
{
    for (const auto& location : locations) {
        // With an error_code a location that cannot be examined counts as absent instead of
        // throwing.
        std::error_code ec;
        if (fs::exists(location, ec))
            return location;
    }
    // Names are the outer loop, so an earlier name in the last folder wins over a later name in
    // the first one.
    for (const auto& name : names) {
        // "/a::/b" yields "/a", an empty entry and "/b"; the empty one is not absolute and is
        // skipped. After the last entry at is size + 1, which ends the loop.
        for (size_t at = 0; at <= search_path.size();) {
            size_t end = search_path.find(':', at);
            if (end == std::string_view::npos)
                end = search_path.size();
            fs::path folder(search_path.substr(at, end - at));
            at = end + 1;
            // A relative entry would name a program in whatever folder we happen to be in.
            if (!folder.is_absolute())
                continue;
            fs::path candidate = folder / name;
            std::error_code ec;
            // The file type is tested too because folders usually pass the X_OK test.
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    return std::nullopt;
}

Result<fs::path> prepare_profile_folder(const std::optional<fs::path>& configured)
{
    fs::path folder;
    if (configured) {
        folder = *configured;
    } else {
        auto base = platform::known_folders()->local_app_data();
        if (!base)
            return fail(cdp_texts::no_data_folder);
        folder = *base / cdp_texts::profile_folder_name;
    }
    TRY(make_parents(folder));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(create_failed(folder, errno));

    // Checked through a descriptor that did not follow a link, so the folder that is
    // checked and tightened is the one the name held at that moment.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // The open failed, so the name is looked at once more only to give a more exact reason;
        // otherwise the error saved from open is reported.
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return fail(refused(folder, cdp_texts::profile_is_link));
            if (!S_ISDIR(st.st_mode))
                return fail(refused(folder, cdp_texts::profile_not_folder));
        }
        return fail(create_failed(folder, err));
    }
    struct stat st {};
    // Collects the outcome so that the descriptor is closed on every path. The owner is compared
    // before the mode is changed. Mode 0755 leaves 0055 under the mask and is set to 0700; mode
    // 0700 leaves 0 and is not touched.
    Result<void> checked;
    if (::fstat(fd, &st) != 0)
        checked = fail(create_failed(folder, errno));
    else if (st.st_uid != ::geteuid())
        checked = fail(refused(folder, cdp_texts::profile_foreign));
    else if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0)
        checked = fail(create_failed(folder, errno));
    ::close(fd);
    if (!checked)
        return fail(checked.error());
    return folder;
}

std::vector<std::string> chrome_arguments(const fs::path& profile)
{
    return {cdp_texts::arg_pipe, fmt::format(fmt::runtime(cdp_texts::arg_profile), profile.string()),
            cdp_texts::arg_no_first_run, cdp_texts::arg_no_default_check};
}

} // namespace tavrin::tools::cdp_detail
