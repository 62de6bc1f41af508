#pragma once
// A remembered permission: the user approved a tool call once and asked for the
// decision to be kept. The record, its reader (shared by the allow-rule file and the
// rule the interface sends with an answer) and the two pure list operations.
// Everything here is plain data and pure functions, safe from any thread; the list
// itself is guarded by whoever holds it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::allow {

inline constexpr std::string_view scope_command_text = "command";
inline constexpr std::string_view scope_path_text = "path";

// The default scope of a rule read without one.
inline std::string scope_path()
{
    return std::string(scope_path_text);
}

struct AllowRule {
    std::string tool;                 // registry name (a built-in name or the full MCP name)
    std::string scope = scope_path(); // "command" or "path"
    std::string value;                // the command text, or the folder, the rule allows

    bool operator==(const AllowRule&) const = default;
};

// {"tool", "scope", "value"} in this order.
Json allow_rule_json(const AllowRule& rule);

// Appends `rule` unless a rule equal in all three fields (byte for byte) is present.
// True when it was added.
bool add_allow_rule(std::vector<AllowRule>& rules, AllowRule rule);

// The rule as it is stored: tool and value trimmed; a "path" value reduced to its
// folder by text alone. Nothing for an empty tool/value, an unknown scope, or a path
// that leaves no folder (a bare file name such as "a.txt", "/a.txt", "///").
std::optional<AllowRule> normalize_allow_rule(AllowRule rule);

} // namespace tavrin::allow

namespace tavrin {

// Object form {"tool", "scope"?, "value"} (other keys ignored) or array form
// [tool, scope?, value]; an absent scope reads as "path".
template<>
struct JsonRead<allow::AllowRule> {
    static Result<allow::AllowRule> read(const Json& v);
};

} // namespace tavrin
