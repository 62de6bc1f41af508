/*
 * Splits, normalises and compares paths as text, and finds where a path leads through symbolic
 * links. split_path_text is the base of the textual work: normalize_path_lexically joins its
 * components again and lies_under compares them one by one. resolve_links passes to real_location,
 * which normalises the path and then walks it from the root, calling itself for each link.
 */
#include "base/path_text.hpp"

#include <system_error>

#include "base/utf8.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> real_location(const fs::path& path, int depth)
{
    // A link met while resolving another link's target goes one level deeper, so a loop such as a
    // -> b -> a ends here instead of recursing without end.
    if (depth > 40)
        return std::nullopt;
    std::error_code ec;
    fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec)
        return std::nullopt;
    abs = normalize_path_lexically(abs.native());
    fs::path current = abs.root_path();
    bool missing = false;
    for (const auto& part : abs.relative_path()) {
        if (part.empty() || part == ".")
            continue;
        // Normalising keeps ".." at the front, as in "/../a"; the root's parent path is the root
        // itself, so there it changes nothing.
        if (part == "..") {
            current = current.parent_path();
            continue;
        }
        fs::path next = current / part;
        // Nothing can exist below a missing component, so the rest is appended without asking the
        // file system.
        if (missing) {
            current = next;
            continue;
        }
        auto st = fs::symlink_status(next, ec);
        if (ec || !fs::exists(st)) {
            missing = true;
            current = next;
            continue;
        }
        if (fs::is_symlink(st)) {
            auto target = fs::read_symlink(next, ec);
            if (ec)
                return std::nullopt;
            // A relative target is read from the directory that holds the link: /w/link to "../x"
            // gives /w/../x, then /x.
            auto resolved = real_location(target.is_absolute() ? target : current / target, depth + 1);
            if (!resolved)
                return std::nullopt;
            current = *resolved;
            continue;
        }
        current = next;
    }
    return current;
}

} // namespace

bool is_path_separator(char c)
{
    return c == '/' || c == '\\';
}

PathParts split_path_text(std::string_view text)
{
    PathParts out;
    out.rooted = !text.empty() && is_path_separator(text.front());
    size_t i = 0;
    while (i < text.size()) {
        // Runs of separators give no empty components: "/a//b/" becomes a and b.
        while (i < text.size() && is_path_separator(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !is_path_separator(text[i]))
            ++i;
        if (i > start)
            out.parts.emplace_back(text.substr(start, i - start));
    }
    return out;
}

std::optional<fs::path> resolve_links(const fs::path& path)
{
    return real_location(path, 0);
}

fs::path normalize_path_lexically(std::string_view text)
{
    PathParts split = split_path_text(text);
    // Works as a stack: "a/b/../c" pushes a and b, drops b, pushes c and gives "a/c".
    std::vector<std::string> out;
    for (auto& part : split.parts) {
        if (part == ".")
            continue;
        if (part == "..") {
            // Stacked ".." stay: "../../a" keeps both, so the path still says where it goes.
            if (!out.empty() && out.back() != "..")
                out.pop_back();
            else
                out.push_back("..");
            continue;
        }
        out.push_back(std::move(part));
    }
    std::string result = split.rooted ? "/" : "";
    for (size_t i = 0; i < out.size(); ++i) {
        if (i > 0)
            result.push_back('/');
        result += out[i];
    }
    return fs::path(result);
}

std::string path_display_text(const fs::path& path)
{
    std::string text = utf8::lossy(path.native());
    // Drops the four-character prefix, so "//?/C:/a" reads "C:/a" and lies_under compares it like
    // the plain form.
    if (text.starts_with("\\\\?\\") || text.starts_with("//?/"))
        text.erase(0, 4);
    return text;
}

bool lies_under(const fs::path& path, const fs::path& base)
{
    PathParts p = split_path_text(path_display_text(path));
    PathParts b = split_path_text(path_display_text(base));
    // A base without components, such as "/", covers each rooted path, and a path lies under
    // itself.
    if (p.rooted != b.rooted || b.parts.size() > p.parts.size())
        return false;
    for (size_t i = 0; i < b.parts.size(); ++i)
        if (p.parts[i] != b.parts[i])
            return false;
    return true;
}

bool is_absolute_looking(std::string_view text)
{
    if (!text.empty() && text.front() == '/')
        return true;
    if (text.size() >= 2) {
        auto c = static_cast<unsigned char>(text[0]);
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter && text[1] == ':')
            return true;
        if ((text[0] == '\\' && text[1] == '\\') || (text[0] == '/' && text[1] == '/'))
            return true;
    }
    return false;
}

} // namespace tavrin
