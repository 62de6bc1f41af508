/*
 * Looks up named members in a tool call's JSON arguments and checks their types. Each lookup goes
 * through arg_member; the optional readers turn a wrong type into nothing, and the required ones
 * turn nothing into an error naming the argument. Pointers handed out for members and arrays point
 * into args, so args must outlive them and stay unchanged while they are used.
 */
#include "tools/registry/args.hpp"

#include <fmt/format.h>

namespace tavrin::tools {

Error missing_argument(std::string_view name)
{
    return Error(fmt::format("Missing '{}' argument", name));
}

Error missing_array(std::string_view name)
{
    return Error(fmt::format("Missing '{}' array", name));
}

const Json* arg_member(const Json& args, std::string_view name)
{
    if (!args.is_object())
        return nullptr;
    auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> opt_string(const Json& args, std::string_view name)
{
    const Json* v = arg_member(args, name);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> opt_bool(const Json& args, std::string_view name)
{
    const Json* v = arg_member(args, name);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> opt_integer(const Json& args, std::string_view name)
{
    const Json* v = arg_member(args, name);
    if (!v)
        return std::nullopt;
    // The integer test is also true for unsigned values, so they are excluded here and go through
    // the range check below.
    if (v->is_number_integer() && !v->is_number_unsigned())
        return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        // 9223372036854775807 still fits, while 9223372036854775808 gives nothing instead of
        // wrapping to a negative number.
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    // Floating-point values end up here, so 1.0 is not accepted as an integer.
    return std::nullopt;
}

const Json* opt_array(const Json& args, std::string_view name)
{
    const Json* v = arg_member(args, name);
    return v && v->is_array() ? v : nullptr;
}

Result<std::string> require_string(const Json& args, std::string_view name)
{
    auto s = opt_string(args, name);
    if (!s)
        return fail(missing_argument(name));
    return std::move(*s);
}

Result<const Json*> require_array(const Json& args, std::string_view name)
{
    const Json* v = opt_array(args, name);
    if (!v)
        return fail(missing_array(name));
    return v;
}

} // namespace tavrin::tools
