#include "allow/allow_rule.hpp"

#include <cstdint>

namespace tavrin::allow {

namespace {

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the character starting at `i` of valid UTF-8 and gives its length.
char32_t decode_at(std::string_view s, size_t i, size_t& len)
{
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) { len = 1; return b; }
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + n > s.size()) { len = 1; return 0xFFFD; }
    char32_t c = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    len = n;
    return c;
}

// Start of the character that ends at `end` (exclusive).
size_t char_start_before(std::string_view s, size_t end)
{
    size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

std::string trim_white_space(std::string_view s)
{
    size_t begin = 0;
    while (begin < s.size()) {
        size_t len = 0;
        if (!is_white_space(decode_at(s, begin, len)))
            break;
        begin += len;
    }
    size_t end = s.size();
    while (end > begin) {
        size_t start = char_start_before(s, end);
        size_t len = 0;
        if (!is_white_space(decode_at(s, start, len)))
            break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "C:" and the like: a drive with nothing after it has no parent folder.
bool is_bare_drive(std::string_view s)
{
    return s.size() == 2 && s[1] == ':' &&
           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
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
    std::string tool = trim_white_space(rule.tool);
    std::string value = trim_white_space(rule.value);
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
