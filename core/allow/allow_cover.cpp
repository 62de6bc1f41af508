/*
 * Decides whether a stored rule answers for a candidate call. Tool and scope must match exactly,
 * then the scope picks a text comparison for commands or a folder comparison for paths. The path
 * branch puts both sides through the same work directory step, and asks the disk about links only
 * once the text comparison has passed. An unknown scope or a failed resolution ends as not
 * covered.
 */
#include "allow/allow_cover.hpp"

#include "base/path_text.hpp"
#include "base/utf8.hpp"

namespace tavrin::allow {

namespace {

namespace fs = std::filesystem;

// Whether the part of a command after its allowed prefix could start another command
// or redirect: then the prefix does not vouch for it.
bool has_shell_operator(std::string_view rest)
{
    if (rest.find_first_of(";&|`()<>\n\r") != std::string_view::npos)
        return true;
    return rest.find("$(") != std::string_view::npos;
}

bool command_covered(const std::string& rule, const std::string& command)
{
    if (command == rule)
        return true;
    // The space keeps the prefix on a word boundary: with the rule "npm test", "npm test -v" has a
    // space at index 8 and goes on, while "npm tests" has an 's' there and is refused.
    if (rule.empty() || command.size() <= rule.size() || !command.starts_with(rule) || command[rule.size()] != ' ')
        return false;
    return !has_shell_operator(std::string_view(command).substr(rule.size()));
}

bool blank(const std::optional<std::string>& work_dir)
{
    return !work_dir || utf8::trim_white_space(*work_dir).empty();
}

fs::path against_work_dir(const std::string& value, const std::optional<std::string>& work_dir)
{
    std::string text(utf8::trim_white_space(value));
    // An absolute value ignores the work directory; without a usable one, a relative value stays
    // relative.
    if (is_absolute_looking(text) || blank(work_dir))
        return normalize_path_lexically(text);
    std::string joined(utf8::trim_white_space(*work_dir));
    if (!joined.ends_with('/') && !joined.ends_with('\\'))
        joined.push_back('/');
    joined += text;
    return normalize_path_lexically(joined);
}

bool path_covered(const std::string& rule_value, const std::string& path, const std::optional<std::string>& work_dir)
{
    fs::path folder = against_work_dir(rule_value, work_dir);
    fs::path target = against_work_dir(path, work_dir);
    if (!lies_under(target, folder))
        return false;
    // The tools act where the links lead, so the rule must hold there too.
    auto real_folder = resolve_links(folder);
    auto real_target = resolve_links(target);
    return real_folder && real_target && lies_under(*real_target, *real_folder);
}

} // namespace

bool allow_rule_covers(const AllowRule& rule, const AllowRule& candidate, const std::optional<std::string>& work_dir)
{
    if (rule.tool != candidate.tool || rule.scope != candidate.scope)
        return false;
    if (rule.scope == scope_command_text)
        return command_covered(rule.value, candidate.value);
    if (rule.scope == scope_path_text)
        return path_covered(rule.value, candidate.value, work_dir);
    return false;
}

} // namespace tavrin::allow
