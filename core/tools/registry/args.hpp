#pragma once
// Reading a tool call's arguments. A member is looked up only when the arguments are a
// JSON object; an absent member, null, or a value of another JSON type than the arm
// expects counts as missing. Strings are used unchanged (no trimming or case folding).
// Missing required arguments are errors with fixed texts:
//   "Missing 'path' argument"   (text and other scalar arguments)
//   "Missing 'edits' array"     (lists)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::tools {

// The member reserved for the turn loop: true marks a read outside the work directory
// that was approved. The model's own value is stripped before the executor sees it.
inline constexpr std::string_view scoped_member = "__tavrin_scoped";
// Also the turn loop's: the place a confirmed write, edit or deletion must land on.
inline constexpr std::string_view place_member = "__tavrin_place";

Error missing_argument(std::string_view name); // "Missing '{}' argument"
Error missing_array(std::string_view name);    // "Missing '{}' array"

// The member, or null when `args` is not an object or has no such member.
const Json* arg_member(const Json& args, std::string_view name);

// A string member, else nothing.
std::optional<std::string> opt_string(const Json& args, std::string_view name);
// A boolean member, else nothing.
std::optional<bool> opt_bool(const Json& args, std::string_view name);
// An integer member that fits in 64 signed bits (no fraction, no exponent), else nothing.
std::optional<std::int64_t> opt_integer(const Json& args, std::string_view name);
// An array member, else null.
const Json* opt_array(const Json& args, std::string_view name);

// A string member, else the error "Missing '{name}' argument".
Result<std::string> require_string(const Json& args, std::string_view name);
// An array member, else the error "Missing '{name}' array".
Result<const Json*> require_array(const Json& args, std::string_view name);

} // namespace tavrin::tools
