#include "allow/allow_rule.hpp"

#include "base/utf8.hpp"

namespace tavrin::allow {

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// "C:" and the like: a drive with nothing after it has no parent folder.
bool is_bare_drive(std::string_view s)
{
    return s.size() == 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// The folder part of a path written as text, with '/' and '\' both separators.
// nullopt when the text has no parent (a bare drive); "" for a bare file name.
std::optional<std::string> text_parent(std::string_view s)
{
    if (is_bare_drive(s))
        return std::nullopt;
    size_t pos = s.find_last_of("/\\");
    if (pos == std::string_view::npos)
        return std::string();
    return std::string(s.substr(0, pos + 1));
}

} // namespace

Json allow_rule_json(const AllowRule& rule)
{
    Json j = Json::object();
    j["tool"] = rule.tool;
    j["scope"] = rule.scope;
    j["value"] = rule.value;
    return j;
}

bool add_allow_rule(std::vector<AllowRule>& rules, AllowRule rule)
{
    for (const auto& r : rules)
        if (r == rule)
            return false;
    rules.push_back(std::move(rule));
    return true;
}

std::optional<AllowRule> normalize_allow_rule(AllowRule rule)
{
    std::string tool(utf8::trim_white_space(rule.tool));
    std::string value(utf8::trim_white_space(rule.value));
    if (tool.empty() || value.empty())
        return std::nullopt;
    if (rule.scope == scope_command_text)
        return AllowRule{std::move(tool), std::string(scope_command_text), std::move(value)};
    if (rule.scope != scope_path_text)
        return std::nullopt;

    std::string folder = value;
    if (!is_separator(value.back())) {
        // Taken as a file: the rule allows the folder that holds it.
        if (auto parent = text_parent(value))
            folder = std::move(*parent);
    }
    while (!folder.empty() && is_separator(folder.back()))
        folder.pop_back();
    // A bare file name, or a file right under "/": no folder is left, so no rule.
    if (folder.empty())
        return std::nullopt;
    return AllowRule{std::move(tool), std::string(scope_path_text), std::move(folder)};
}

} // namespace tavrin::allow

namespace tavrin {

Result<allow::AllowRule> JsonRead<allow::AllowRule>::read(const Json& v)
{
    auto rec = TRY(Record::open(v, "AllowRule", {"tool", "scope", "value"}));
    allow::AllowRule rule;
    rule.tool = TRY(rec.req<std::string>("tool"));
    rule.scope = TRY(rec.def<std::string>("scope", allow::scope_path()));
    rule.value = TRY(rec.req<std::string>("value"));
    return rule;
}

} // namespace tavrin
