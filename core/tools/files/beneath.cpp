/*
 * Turns a path into a Spot, an open parent folder plus a last name, without trusting the path text
 * once the work directory's descriptor is open. WorkDir::locate first tries openat2 for the parent
 * folders and falls back to walk, which opens one component at a time and resolves links itself. A
 * second route guards confirmed actions: confirm_place records the deepest existing folder's
 * identity, the record travels through JSON, and locate_confirmed compares it again before going
 * further. Two process-wide atomic flags decide whether openat2 is tried.
 */
#include "tools/files/beneath.hpp"

#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "tools/files/file_io.hpp"
#include "tools/registry/args.hpp"

namespace tavrin::tools {

namespace fs = std::filesystem;

namespace {

constexpr int link_limit = 40;  // as the kernel's own
constexpr int retry_limit = 16; // looks at one entry that keeps changing, before giving up

std::atomic<bool> walk_only{false};
// Set once the kernel or a filter refuses the call and not cleared again, so later lookups go
// straight to the walk.
std::atomic<bool> no_openat2{false};

Error denied(std::string_view shown)
{
    return Error(fmt::format("Path traversal denied: {}", shown), path_denied_code);
}

UniqueFd dup_fd(int fd)
{
    return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// Components of a path at "/", with "." and ".." worked out ("/.." is "/").
std::vector<std::string> lexical_parts(std::string_view text)
{
    // Purely textual, no file is looked at: "/a/./b/../c" gives a, c. Empty parts from doubled
    // slashes are dropped.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find('/', i);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view part = text.substr(i, end - i);
        i = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!out.empty())
                out.pop_back();
            continue;
        }
        out.emplace_back(part);
    }
    return out;
}

// Components of a link's target as they stand; ".." is resolved as the walk meets it.
std::vector<std::string> link_parts(std::string_view text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find('/', i);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > i)
            out.emplace_back(text.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

// The components of `parts` after `base`, or nothing when it lies elsewhere. Whole components are
// compared, so /work2 is not taken to be under /work. A path equal to the base gives an empty
// list, which is a success and differs from no value.
std::optional<std::vector<std::string>> below(const std::vector<std::string>& parts, const fs::path& base)
{
    auto base_parts = lexical_parts(base.native());
    if (base_parts.size() > parts.size())
        return std::nullopt;
    for (size_t i = 0; i < base_parts.size(); ++i)
        if (parts[i] != base_parts[i])
            return std::nullopt;
    return std::vector<std::string>(parts.begin() + static_cast<long>(base_parts.size()), parts.end());
}

// Joins the first `count` parts without a leading slash, so the result is relative to a
// descriptor: a, b, f with count 2 gives "a/b".
std::string joined(const std::vector<std::string>& parts, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            out.push_back('/');
        out += parts[i];
    }
    return out;
}

bool is_link_at(int dir, const std::string& name)
{
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The folder `rel` below `dir` through openat2, links followed while they stay below.
// Nothing when the call is not there or refused the way (the caller walks instead).
std::optional<Result<UniqueFd>> open_beneath(int dir, const std::string& rel, bool make_parents)
{
    if (walk_only.load() || no_openat2.load())
        return std::nullopt;
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
    if (fd >= 0)
        return Result<UniqueFd>(UniqueFd(static_cast<int>(fd)));
    // Saved at once, since later calls may change errno.
    int err = errno;
    switch (err) {
    case ENOSYS:
    case EPERM: // a seccomp filter that knows no openat2
        no_openat2.store(true);
        return std::nullopt;
    case EXDEV:  // an absolute link, or one leading out: the walk tells them apart
    case EAGAIN: // a rename raced the lookup
    case ELOOP:
    case EINVAL:
        return std::nullopt;
    // The walk can create the missing folders, openat2 cannot; without make_parents the absence is
    // the final answer.
    case ENOENT:
        if (make_parents)
            return std::nullopt;
        [[fallthrough]];
    default:
        return Result<UniqueFd>(fail(Error::from_errno(err)));
    }
}

} // namespace

bool is_path_denied(const Error& error)
{
    return error.code == path_denied_code;
}

bool is_place_changed(const Error& error)
{
    return error.code == place_changed_code;
}

namespace {

Error changed(std::string_view shown)
{
    return Error(fmt::format("Path changed after it was confirmed: {}", shown), place_changed_code);
}

bool same_folder(int fd, const ConfirmedPlace& place)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == place.dev &&
           static_cast<std::uint64_t>(st.st_ino) == place.ino;
}

} // namespace

// Records where `real` lies below the root and which folder there already exists. For new/x/f with
// only "new" present, path is "new/x/f", depth is 1 and dev and ino are those of "new". The root
// itself gives an empty path, depth 0 and the root's own identity.
Result<ConfirmedPlace> confirm_place(const fs::path& root, const fs::path& real)
{
    auto real_root = resolve_links(root);
    // `real` has its links resolved, so the resolved root is tried first; the root as given is the
    // second chance.
    auto parts = below(lexical_parts(real.native()), real_root ? *real_root : root);
    if (!parts)
        parts = below(lexical_parts(real.native()), root);
    if (!parts)
        return fail(denied(path_display_text(real)));
    ConfirmedPlace place;
    place.path = joined(*parts, parts->size());
    UniqueFd here(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!here.valid())
        return fail(Error::from_errno(errno));
    // The last name is left out, because it is the entry to act on and may not exist yet. Writing
    // i + 1 < size also keeps an empty list from wrapping below zero.
    for (size_t i = 0; i + 1 < parts->size(); ++i) {
        UniqueFd sub(::openat(here.get(), (*parts)[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        // Stops at the first name that is missing, a link or no folder; `here` stays at the last
        // good folder, whose identity is stored below.
        if (!sub.valid() || ::fstat(sub.get(), &st) != 0 || !S_ISDIR(st.st_mode))
            break;
        here = std::move(sub);
        place.depth = i + 1;
    }
    struct stat st {};
    if (::fstat(here.get(), &st) != 0)
        return fail(Error::from_errno(errno));
    place.dev = static_cast<std::uint64_t>(st.st_dev);
    place.ino = static_cast<std::uint64_t>(st.st_ino);
    return place;
}

Json confirmed_place_json(const ConfirmedPlace& place)
{
    return Json{{"path", place.path}, {"depth", place.depth}, {"dev", place.dev}, {"ino", place.ino}};
}

// Three outcomes: no stamp gives an empty optional, a complete stamp gives the place, and a stamp
// with a missing or wrongly typed member gives the place-changed error. Numbers must be unsigned,
// so a negative depth is refused before the cast.
Result<std::optional<ConfirmedPlace>> confirmed_place_of(const Json& args, std::string_view shown)
{
    const Json* stamp = arg_member(args, place_member);
    if (!stamp)
        return std::optional<ConfirmedPlace>{};
    auto number = [&](const char* key) -> std::optional<std::uint64_t> {
        auto it = stamp->find(key);
        if (it == stamp->end() || !it->is_number_unsigned())
            return std::nullopt;
        return it->get<std::uint64_t>();
    };
    auto path = opt_string(*stamp, "path");
    auto depth = stamp->is_object() ? number("depth") : std::nullopt;
    auto dev = stamp->is_object() ? number("dev") : std::nullopt;
    auto ino = stamp->is_object() ? number("ino") : std::nullopt;
    if (!path || !depth || !dev || !ino)
        return fail(changed(shown));
    return std::optional<ConfirmedPlace>(ConfirmedPlace{*path, static_cast<size_t>(*depth), *dev, *ino});
}

// For path a/b/f with depth 1, "a" is opened, its identity is compared, "b" is opened or made, and
// the spot is the folder b with the name f.
Result<Spot> WorkDir::locate_confirmed(const ConfirmedPlace& place, std::string_view shown, bool make_parents) const
{
    std::vector<std::string> parts = link_parts(place.path);
    // Dot names would let the walk leave the chain of folders whose identity was recorded.
    for (const auto& part : parts)
        if (part == "." || part == "..")
            return fail(changed(shown));
    // A larger depth would not be reached by the loop below, and the identity check would be
    // skipped.
    if (place.depth > (parts.empty() ? 0 : parts.size() - 1))
        return fail(changed(shown));
    UniqueFd here = dup_fd(fd());
    const size_t folders = parts.empty() ? 0 : parts.size() - 1; // the names before the last
    for (size_t i = 0;; ++i) {
        // Compared before anything below this folder is opened or created, so a swapped folder
        // gets no new entries from here.
        if (i == place.depth && !same_folder(here.get(), place))
            return fail(changed(shown));
        if (i == folders)
            break;
        const char* name = parts[i].c_str();
        UniqueFd sub(::openat(here.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Creation is allowed at or below the confirmed depth; a folder missing above it existed
        // at confirmation, so its absence means a change. EEXIST is accepted because someone else
        // may have made the name first, and the second open with O_NOFOLLOW still has to find a
        // real folder.
        if (!sub.valid() && errno == ENOENT && i >= place.depth && make_parents) {
            if (::mkdirat(here.get(), name, 0777) != 0 && errno != EEXIST)
                return fail(Error::from_errno(errno));
            sub = UniqueFd(::openat(here.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        struct stat st {};
        if (sub.valid() && (::fstat(sub.get(), &st) != 0 || !S_ISDIR(st.st_mode)))
            return fail(changed(shown));
        if (!sub.valid()) {
            int err = errno;
            // Missing now what was there then, or a link or a file in a folder's place.
            if ((err == ENOENT && i < place.depth) || err == ELOOP || err == ENOTDIR)
                return fail(changed(shown));
            return fail(Error::from_errno(err));
        }
        here = std::move(sub);
    }
    if (parts.empty())
        return Spot{std::move(here), "."};
    return Spot{std::move(here), parts.back()};
}

WorkDir::WorkDir(fs::path root, fs::path real_root, UniqueFd fd)
    : m_root(std::move(root)), m_real_root(std::move(real_root)), m_fd(std::move(fd))
{
}

// The descriptor opened here anchors later lookups: they start from it even if the root's name is
// moved or relinked afterwards. If the links of the root cannot be resolved, the given path stands
// in for the real one.
Result<WorkDir> WorkDir::open(const fs::path& root, bool make)
{
    if (make) {
        std::error_code ec;
        if (!fs::exists(root, ec)) {
            fs::create_directories(root, ec);
            if (ec)
                return fail(Error::from_errno(ec.value()));
        }
    }
    UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return fail(Error::from_errno(errno));
    auto real = resolve_links(root);
    return WorkDir(root, real ? *real : root, std::move(fd));
}

// Gives the components relative to the root, whether the path uses the root as given or its
// resolved form. `resolve` is off for the callers' own paths, which are judged by text, and on for
// absolute link targets.
std::optional<std::vector<std::string>> WorkDir::parts_inside(const fs::path& path, bool resolve) const
{
    auto parts = lexical_parts(path.native());
    if (auto inside = below(parts, m_root))
        return inside;
    if (auto inside = below(parts, m_real_root))
        return inside;
    // An absolute link may name the work directory by another way (a linked parent):
    // where it lands decides, and the rest is opened from the descriptor all the same.
    if (resolve)
        if (auto real = resolve_links(fs::path("/" + joined(parts, parts.size()))))
            return below(lexical_parts(real->native()), m_real_root);
    return std::nullopt;
}

// For a/b/f the parent a/b is opened in one step and returned with the name f. The walk takes over
// when that step gives no answer, or when the last name is a link to be followed.
Result<Spot> WorkDir::locate(const fs::path& path, LinkMode links, bool make_parents) const
{
    auto parts = parts_inside(path, false);
    if (!parts)
        return fail(denied(path_display_text(path)));
    if (parts->empty())
        return Spot{dup_fd(fd()), "."};

    const size_t n = parts->size();
    std::optional<Result<UniqueFd>> parent;
    // A single component has the work directory as its parent, so there is nothing to look up.
    if (n == 1)
        parent = Result<UniqueFd>(dup_fd(fd()));
    else
        parent = open_beneath(fd(), joined(*parts, n - 1), make_parents);
    // An empty optional means "walk instead"; a value holding an error is a real failure and ends
    // the lookup.
    if (parent) {
        if (!*parent)
            return fail(parent->error());
        const std::string& name = parts->back();
        // A link in last place that is to be followed is resolved by the walk.
        if (links == LinkMode::keep_last || !is_link_at((*parent)->get(), name))
            return Spot{std::move(**parent), name};
    }
    return walk(std::move(*parts), links, make_parents);
}

// Keeps a stack of opened folders in `levels` and the names still to visit in `pending`. Links are
// replaced by their target's components at the front of `pending`. For a/l/f with l pointing to
// ../b, opening "a" and reading l leaves "..", "b", "f"; ".." pops a, b is opened, and the spot is
// b with the name f.
Result<Spot> WorkDir::walk(std::vector<std::string> parts, LinkMode links, bool make_parents) const
{
    struct Level {
        UniqueFd fd;
        std::string name;
    };
    std::vector<Level> levels;
    // With an empty stack the walk stands in the work directory itself.
    auto top = [&] { return levels.empty() ? fd() : levels.back().fd.get(); };
    const std::string shown = joined(parts, parts.size());
    std::deque<std::string> pending(parts.begin(), parts.end());
    int links_seen = 0;
    int retries = 0;

    // The folder the walk stands in is the spot: named from its parent.
    auto here = [&]() -> Spot {
        if (levels.empty())
            return Spot{dup_fd(fd()), "."};
        // After the pop, top() is the parent, which is the folder a spot needs.
        std::string name = std::move(levels.back().name);
        levels.pop_back();
        return Spot{dup_fd(top()), std::move(name)};
    };
    // Puts the target of the link `name` (in the current folder) in front of the rest.
    auto expand = [&](const std::string& name) -> Result<void> {
        // Counted over the whole walk and not per component, so links pointing at each other end
        // with ELOOP.
        if (++links_seen > link_limit)
            return fail(Error::from_errno(ELOOP));
        auto link = read_link_at(top(), name);
        if (!link)
            return fail(link.error());
        const std::string& target = *link;
        if (target.empty())
            return fail(Error::from_errno(ENOENT));
        std::vector<std::string> next;
        if (target.front() == '/') {
            auto inside = parts_inside(fs::path(target), true);
            if (!inside)
                return fail(denied(shown));
            // The target's components are relative to the root, so the walk starts there again. A
            // relative target keeps the stack, since it is read from the folder holding the link.
            levels.clear();
            next = std::move(*inside);
        } else {
            next = link_parts(target);
        }
        pending.insert(pending.begin(), next.begin(), next.end());
        return {};
    };

    while (!pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        const bool last = pending.empty();
        if (name == ".") {
            if (last)
                return here();
            continue;
        }
        if (name == "..") {
            // An empty stack is the work directory, and going up from there would leave it.
            // Popping the stack stands in for opening "..", so a folder moved elsewhere meanwhile
            // cannot lead the walk to its new parent.
            if (levels.empty())
                return fail(denied(shown));
            levels.pop_back();
            if (last)
                return here();
            continue;
        }
        if (last) {
            if (links == LinkMode::keep_last || !is_link_at(top(), name))
                return Spot{dup_fd(top()), name};
            TRY(expand(name));
            continue;
        }
        // O_NOFOLLOW makes a link fail here instead of being followed by the kernel; the error is
        // sorted out below.
        UniqueFd sub(::openat(top(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        int err = sub.valid() ? 0 : errno;
        if (sub.valid()) {
            struct stat st {};
            if (::fstat(sub.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
                levels.push_back(Level{std::move(sub), name});
                // Progress clears the count, so the limit applies to looks made without a folder
                // being opened in between.
                retries = 0;
                continue;
            }
            err = ENOTDIR;
        }
        // Looked at again when it changed under the walk (made meanwhile, or swapped).
        auto again = [&]() -> Result<void> {
            if (++retries > retry_limit)
                return fail(Error::from_errno(err));
            // Back at the front, so the next round opens the same name from the same folder.
            pending.push_front(name);
            return {};
        };
        // The new folder is not used directly: the name goes through the open again, so a link put
        // in its place meanwhile is treated as a link.
        if (err == ENOENT && make_parents) {
            if (::mkdirat(top(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return fail(Error::from_errno(errno));
            TRY(again());
            continue;
        }
        if (err != ENOTDIR && err != ELOOP)
            return fail(Error::from_errno(err));
        // The failed open does not say what the entry is, so it is looked at without following: a
        // link is expanded, a folder means the entry changed since the open and is tried again,
        // anything else is ENOTDIR.
        struct stat st {};
        if (::fstatat(top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone between the open and this look; with make_parents the next round can create it.
            if (errno != ENOENT || !make_parents)
                return fail(Error::from_errno(errno));
            TRY(again());
        } else if (S_ISLNK(st.st_mode)) {
            TRY(expand(name));
        } else if (S_ISDIR(st.st_mode)) {
            TRY(again());
        } else {
            return fail(Error::from_errno(ENOTDIR));
        }
    }
    // Reached when a link in last place names the work directory itself: its target adds no
    // components, the stack is empty, and the spot is ".".
    return here();
}

// Affects the whole process. Switching it off brings openat2 back unless an earlier refusal has
// already ruled it out.
void use_component_walk_for_tests(bool on)
{
    walk_only.store(on);
}

} // namespace tavrin::tools
