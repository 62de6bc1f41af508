/*
 * Finds skill folders under a list of roots, describes them for the listing and copies one of them
 * elsewhere. The order of the roots decides which skill wins when two share a slug, and both the
 * listing and the lookup by slug follow it. Listing passes over what it cannot read, whereas
 * copying stops at the first error. Links are judged as links, so a linked folder is neither
 * listed nor found, and the copy does not descend into one.
 */
#include "app/sessions/local_skills.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

#include "app/sessions/skill_front_matter.hpp"
#include "app/sessions/skill_texts.hpp"
#include "base/atomic_file.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace tavrin::app {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> env_value(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to an empty value counts as unset, so an empty USERPROFILE still falls
    // through to HOME.
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

fs::file_type own_type(const fs::path& path)
{
    // symlink_status does not follow a final link, so a link to a folder is not a directory here.
    // An error is dropped, and its type matches no directory either.
    std::error_code ec;
    return fs::symlink_status(path, ec).type();
}

// SKILL.md as UTF-8 text; unreadable or not UTF-8 counts as empty.
std::string skill_text(const fs::path& file)
{
    auto bytes = read_file(file);
    if (!bytes || !utf8::is_valid(*bytes))
        return {};
    return std::move(*bytes);
}

void scan_root(const SkillRoot& root, std::vector<LocalSkill>& out)
{
    std::error_code ec;
    fs::directory_iterator it(root.folder, ec);
    if (ec)
        return;
    // Directory order is unspecified, so the names are collected and sorted first; this keeps the
    // result repeatable when titles are equal.
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A read error ends the collecting, but the names gathered so far are still scanned.
        if (ec)
            break;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
        if (name.starts_with('.'))
            continue;
        const fs::path folder = root.folder / name;
        if (own_type(folder) != fs::file_type::directory)
            continue;
        const fs::path file = folder / skill_texts::skill_file;
        // Unlike own_type, this check follows links, so a SKILL.md that links to a regular file
        // counts.
        if (!fs::is_regular_file(file, ec))
            continue;
        auto front = parse_skill_front_matter(skill_text(file));
        std::string slug = utf8::lossy(name);
        std::string rel_path = root.label + "/" + slug;
        // A backslash is legal in a POSIX file name; a folder "a\b" gives ".agents/skills/a/b"
        // here while its slug keeps the backslash.
        std::replace(rel_path.begin(), rel_path.end(), '\\', '/');
        out.push_back(LocalSkill{
            slug,
            front.name.value_or(slug),
            front.description.value_or(""),
            std::move(rel_path),
            std::string(root.scope),
        });
    }
}

Error os_failure(const std::error_code& ec)
{
    return Error(os_error_text(ec.value()));
}

Error errno_failure(int err)
{
    return Error(os_error_text(err));
}

// A folder of the copy: the user's alone (0700), like the skills the app saves.
Result<void> make_private_folder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0)
        return {};
    const int err = errno;
    // An existing real folder is accepted with the mode it has, so a copy can go into it; a link
    // or a file of that name is an error.
    if (err == EEXIST && own_type(folder) == fs::file_type::directory)
        return {};
    return fail(errno_failure(err));
}

// A file of the copy by content, 0600 (0700 for a program), never through a link at
// either end; a copy that fails leaves no part of the file.
Result<void> copy_private_file(const fs::path& from, const fs::path& to)
{
    // O_NOFOLLOW refuses a link put in place after the listing, and O_NONBLOCK keeps the open from
    // hanging on a FIFO. The type is then checked on the open descriptor, so it belongs to what
    // will be read.
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0)
        return fail(errno_failure(errno));
    if (!S_ISREG(st.st_mode))
        return fail(fmt::format(fmt::runtime(skill_texts::unsupported_entry), from.string()));
    // Only the owner's execute bit is carried over: 0755 becomes 0700 and 0644 becomes 0600.
    const mode_t mode = 0600 | (st.st_mode & S_IXUSR);
    // O_EXCL fails on an existing target, so nothing is overwritten and the unlink below removes
    // only a file that this call made.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid())
        return fail(errno_failure(errno));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        bool ok = n >= 0;
        // write may take fewer bytes than asked: if 40000 of 65536 go out, the next round writes
        // the other 25536.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes counts as a failure; otherwise the loop could spin without
            // progress.
            ok = w > 0;
            done += ok ? w : 0;
        }
        if (!ok) {
            // Saved first, because unlink may change errno.
            const int err = errno;
            ::unlink(to.c_str());
            return fail(errno_failure(err));
        }
        // End of file is tested after the failure check, so an empty source still gives an empty
        // copy and success.
        if (n == 0)
            return {};
    }
}

} // namespace

std::optional<std::string> skill_home_folder()
{
    if (auto profile = env_value("USERPROFILE"))
        return profile;
    return env_value("HOME");
}

std::vector<SkillRoot> skill_roots(std::string_view work_dir, const std::optional<std::string>& home)
{
    std::vector<SkillRoot> roots;
    std::string_view dir = utf8::trim_white_space(work_dir);
    if (!dir.empty()) {
        // The work directory's roots come first, so a workspace skill hides a user skill with the
        // same slug.
        roots.push_back({fs::path(dir) / ".agents" / "skills", ".agents/skills", skill_texts::scope_workspace});
        roots.push_back({fs::path(dir) / ".cursor" / "skills", ".cursor/skills", skill_texts::scope_workspace});
    }
    if (home) {
        roots.push_back({fs::path(*home) / ".agents" / "skills", "~/.agents/skills", skill_texts::scope_user});
        roots.push_back({fs::path(*home) / ".cursor" / "skills", "~/.cursor/skills", skill_texts::scope_user});
    }
    return roots;
}

Json local_skill_json(const LocalSkill& skill)
{
    Json obj = Json::object();
    obj["slug"] = skill.slug;
    obj["title"] = skill.title;
    obj["description"] = skill.description;
    obj["rel_path"] = skill.rel_path;
    obj["scope"] = skill.scope;
    return obj;
}

std::vector<LocalSkill> scan_local_skills(const std::vector<SkillRoot>& roots)
{
    std::vector<LocalSkill> found;
    for (const auto& root : roots)
        scan_root(root, found);

    // `found` is still in root order, so the first of each slug is kept: "lint" in both
    // .agents/skills and .cursor/skills of the work directory stays as the .agents one. This has
    // to precede the sort, which loses that order.
    std::vector<LocalSkill> unique;
    std::unordered_set<std::string> seen;
    for (auto& skill : found)
        if (seen.insert(skill.slug).second)
            unique.push_back(std::move(skill));
    // Titles compare by bytes, so "Zip" comes before "apple"; equal titles keep the order of roots
    // and names.
    std::stable_sort(unique.begin(), unique.end(),
                     [](const LocalSkill& a, const LocalSkill& b) { return a.title < b.title; });
    return unique;
}

std::optional<fs::path> find_skill_folder(const std::vector<SkillRoot>& roots, std::string_view slug)
{
    // The length 4 is needed because the literal holds a NUL, at which a plain string_view would
    // stop. Separators are refused since a slug such as "../x" would lead out of the root.
    if (slug.empty() || slug == "." || slug == ".." || slug.find_first_of(std::string_view("/\\:\0", 4)) != slug.npos)
        return std::nullopt;
    for (const auto& root : roots) {
        fs::path folder = root.folder / std::string(slug);
        if (own_type(folder) == fs::file_type::directory)
            return folder;
    }
    return std::nullopt;
}

Result<std::uint64_t> copy_skill_folder(const fs::path& source, const fs::path& target)
{
    std::error_code ec;
    // A bare relative name has an empty parent path, and then there is nothing to create.
    if (auto parent = target.parent_path(); !parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec)
            return fail(os_failure(ec));
    }
    TRY(make_private_folder(target));
    fs::directory_iterator it(source, ec);
    if (ec)
        return fail(os_failure(ec));

    std::uint64_t files = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(os_failure(ec));
        const fs::path from = it->path();
        const fs::path to = target / from.filename();
        // The entry's own type, not that of a link's target, picks the case, so a link to a folder
        // is copied as a link and cannot draw the recursion into a loop.
        const fs::file_type type = it->symlink_status(ec).type();
        if (ec)
            return fail(os_failure(ec));
        switch (type) {
        case fs::file_type::directory:
            // Adds the sub-folder's count and skips the increment below, so folders themselves are
            // not counted: SKILL.md, one link and a sub-folder of two files give 4.
            files += TRY(copy_skill_folder(from, to));
            continue;
        case fs::file_type::symlink:
            // A link travels as the link: what it points at is not the skill's to give away.
            fs::copy_symlink(from, to, ec);
            break;
        case fs::file_type::regular:
            TRY(copy_private_file(from, to));
            break;
        default:
            // Sockets, FIFOs and devices have no content to copy, so they stop the copy instead of
            // being left out silently.
            return fail(fmt::format(fmt::runtime(skill_texts::unsupported_entry), from.string()));
        }
        if (ec)
            return fail(os_failure(ec));
        ++files;
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // the check at its top; without this test a partial copy would be reported as complete.
    if (ec)
        return fail(os_failure(ec));
    return files;
}

} // namespace tavrin::app
