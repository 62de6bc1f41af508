/*
 * Turns path text from tool arguments into absolute paths and judges whether they lie in the work
 * directory. Text is trimmed, checked for control characters, joined to the root and normalized
 * without touching the disk. resolve_workdir_path then demands that the result stays under the
 * root both as written and after links are resolved, while resolve_tool_path makes neither demand;
 * resolve_read_path chooses between them by the scoped member. place_text and
 * relative_display_path go the other way and make text to show. Answers about links hold for the
 * disk as it was during the call.
 */
#include "tools/files/paths.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "tools/registry/args.hpp"
#include "tools/registry/tool_table.hpp"

namespace tavrin::tools {

namespace {

constexpr std::string_view empty_path_text = "Empty path";
constexpr std::string_view no_work_dir_text = "Working directory is empty";
// Used through fmt::runtime, so its placeholder is not checked when compiling; it has to match the
// single argument passed.
constexpr std::string_view control_character_text = "Path contains a control character: {}";

// Joins as text because the path operator / would drop the base if rest were absolute. "/work" and
// "a" give "/work/a"; "/" and "a" give "/a", without a doubled separator.
std::string join_text(const fs::path& base, std::string_view rest)
{
    std::string out = base.string();
    if (out.empty() || !is_path_separator(out.back()))
        out.push_back('/');
    out.append(rest);
    return out;
}

// A line feed or another control character could show one path on a card and hold
// another; no resolver takes one.
Result<void> check_controls(std::string_view text)
{
    // The offending text is escaped, so the message does not carry the control characters itself.
    if (has_control_characters(text))
        return fail(fmt::format(fmt::runtime(control_character_text), escape_control_characters(text)));
    return {};
}

} // namespace

std::string trim_text(std::string_view text)
{
    return std::string(utf8::trim_white_space(text));
}

// Gives the real location when the directory exists. canonical fails on a missing one, and then
// the normalized text serves as the root, with its links unresolved.
Result<fs::path> work_dir_root(const fs::path& work_dir)
{
    if (work_dir.empty())
        return fail(std::string(no_work_dir_text));
    std::error_code ec;
    (void)fs::status(work_dir, ec);
    if (!ec) {
        auto canonical = fs::canonical(work_dir, ec);
        if (!ec)
            return canonical;
    }
    return normalize_path_lexically(work_dir.native());
}

// Makes a path absolute without confining it: with the root /work, "../x" becomes /x. Callers that
// need containment have to test it themselves or use resolve_workdir_path.
Result<fs::path> resolve_tool_path(const fs::path& work_dir, std::string_view path_text)
{
    std::string trimmed = trim_text(path_text);
    if (trimmed.empty())
        return fail(std::string(empty_path_text));
    TRY(check_controls(trimmed));
    std::string joined = trimmed;
    if (!is_absolute_looking(trimmed)) {
        fs::path root = TRY(work_dir_root(work_dir));
        joined = join_text(root, trimmed);
    }
    return fs::path(path_display_text(normalize_path_lexically(joined)));
}

Result<fs::path> resolve_workdir_path(const fs::path& work_dir, std::string_view path_text, LinkMode links)
{
    std::string trimmed = trim_text(path_text);
    if (trimmed.empty())
        return fail(std::string(empty_path_text));
    TRY(check_controls(trimmed));
    // Refused even when the absolute path points into the work directory.
    if (is_absolute_looking(trimmed))
        return failf("Path must be relative to the working directory: {}", trimmed);
    fs::path root = TRY(work_dir_root(work_dir));
    fs::path candidate = normalize_path_lexically(join_text(root, trimmed));
    // Containment is tested twice. With the root /work, "../etc" becomes /etc and fails here;
    // "out/x", where out links to /tmp, passes here and fails in resolves_inside.
    if (!lies_under(candidate, root))
        return failf("Path traversal denied: {}", trimmed);
    if (!resolves_inside(candidate, root, links))
        return failf("Path traversal denied: {}", trimmed);
    // Returns the path as written, not its resolved form, so later steps still meet the links in
    // it.
    return candidate;
}

fs::path followed(const fs::path& path, LinkMode links)
{
    std::optional<fs::path> real;
    // With keep_last only the parent is resolved and the last name is put back, so a link there
    // stands for itself.
    if (links == LinkMode::keep_last && path.has_parent_path() && path.has_filename()) {
        if (auto parent = resolve_links(path.parent_path()))
            real = *parent / path.filename();
    } else {
        real = resolve_links(path);
    }
    // A path that cannot be resolved is returned unchanged, so place_text then shows it without an
    // arrow.
    return real ? *real : path;
}

// If docs links to manual in the work directory, docs/a is shown as docs/a, the arrow, then
// manual/a. A path that leads nowhere else is shown once.
std::string place_text(const fs::path& work_dir, const fs::path& path, LinkMode links)
{
    std::string named = relative_display_path(work_dir, path);
    std::string place = relative_display_path(work_dir, followed(path, links));
    return place == named ? named : named + std::string(place_arrow) + place;
}

bool resolves_inside(const fs::path& path, const fs::path& work_dir, LinkMode links)
{
    // The root is resolved as well: if it is reached through a link, a resolved path would not lie
    // under its unresolved spelling.
    auto real_root = resolve_links(work_dir);
    if (!real_root)
        return false;
    std::optional<fs::path> real;
    // Normalized before the last name is split off, so that a closing ".." is not taken for an
    // entry's name.
    fs::path lexical = normalize_path_lexically(path.native());
    if (links == LinkMode::keep_last && lexical.has_parent_path() && lexical.has_filename()) {
        auto parent = resolve_links(lexical.parent_path());
        if (parent)
            real = *parent / lexical.filename();
    } else {
        real = resolve_links(lexical);
    }
    // A path that could not be resolved counts as outside.
    return real && lies_under(*real, *real_root);
}

bool is_inside_work_dir(std::string_view path_text, std::string_view work_dir)
{
    std::string dir = trim_text(work_dir);
    if (dir.empty())
        return false;
    std::string root = path_display_text(normalize_path_lexically(dir));
    std::string trimmed = trim_text(path_text);
    std::string candidate = is_absolute_looking(trimmed)
                                ? path_display_text(normalize_path_lexically(trimmed))
                                : path_display_text(normalize_path_lexically(join_text(fs::path(root), trimmed)));
    // Case-sensitive: on this platform /Work and /work are different folders.
    bool lexical = candidate == root || (candidate.size() > root.size() && candidate.starts_with(root) &&
                                         is_path_separator(candidate[root.size()]));
    // The separator test above keeps /work2/a out of /work: the prefix matches, but the next
    // character is "2".
    if (!lexical)
        return false;
    // A link inside that leads outside makes the path an outside one.
    return resolves_inside(fs::path(candidate), fs::path(root), LinkMode::follow_last);
}

std::optional<std::string> read_only_path_arg(ToolKind kind, const Json& args)
{
    // Gives a path just for tools whose consent is outside_read; a missing or blank path also
    // yields nothing.
    if (tool_record(kind).consent != Consent::outside_read)
        return std::nullopt;
    auto path = opt_string(args, "path");
    if (!path)
        return std::nullopt;
    std::string trimmed = trim_text(*path);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

bool is_scoped_call(const Json& args)
{
    const Json* v = arg_member(args, scoped_member);
    // A missing member or another type, such as the string "true", counts as not scoped. The type
    // is tested before the value is taken.
    return v && v->is_boolean() && v->get<bool>();
}

Result<fs::path> resolve_read_path(const fs::path& work_dir, const Json& args, std::string_view path_text)
{
    if (is_scoped_call(args))
        return resolve_tool_path(work_dir, path_text);
    return resolve_workdir_path(work_dir, path_text);
}

std::string relative_display_path(const fs::path& work_dir, const fs::path& target)
{
    auto root = work_dir_root(work_dir);
    fs::path base = root ? *root : work_dir;
    std::string base_text = path_display_text(base);
    std::string target_text = path_display_text(target);
    auto slashes = [](std::string s) {
        for (auto& c : s)
            if (c == '\\')
                c = '/';
        return s;
    };
    // Skips as many parts as the base has: under /work/app, /work/app/src/a.cpp becomes src/a.cpp,
    // and the base itself becomes ".".
    if (lies_under(fs::path(target_text), fs::path(base_text))) {
        PathParts t = split_path_text(target_text);
        size_t skip = split_path_text(base_text).parts.size();
        std::string rest;
        for (size_t i = skip; i < t.parts.size(); ++i) {
            if (!rest.empty())
                rest.push_back('/');
            rest += t.parts[i];
        }
        return rest.empty() ? "." : rest;
    }
    // A target outside keeps its full path, with backslashes shown as forward slashes.
    return slashes(target_text);
}

} // namespace tavrin::tools
