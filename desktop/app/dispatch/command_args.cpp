/*
 * Turns an invoke payload into typed argument values and lets command bodies read them by key.
 * decode_arguments walks the declarations in order, checks each value with the JSON readers, and
 * stores what passed in one object that ArgValues wraps. Absent optional values are simply not
 * stored, and the opt_ readers rely on that. Bad input comes back as an error Result, while a body
 * that reads a value under the wrong type gets a std::logic_error.
 */
#include "app/dispatch/command_args.hpp"

#include <stdexcept>

#include "app/dispatch/texts.hpp"
#include "base/utf8.hpp"

namespace tavrin::app {

namespace {

using Strings = std::vector<std::string>;

// Checks one value against a member or argument type; the error is the JSON reader's.
Result<void> check_member(const Json& value, MemberType type)
{
    // The parsed values are dropped: only success matters, since decode_record copies the original
    // JSON.
    switch (type) {
    case MemberType::text:
        TRY(read_json<std::string>(value));
        return {};
    case MemberType::boolean:
        TRY(read_json<bool>(value));
        return {};
    case MemberType::texts:
        TRY(read_json<Strings>(value));
        return {};
    case MemberType::text_map:
        TRY(read_json<StringMap>(value));
        return {};
    }
    return {};
}

// The record in object form, members in declaration order, absent optional ones left out.
Result<Json> decode_record(const Json& value, const RecordDecl& decl)
{
    // The names go in declaration order because a record may arrive as an array, where position
    // decides: for HistoryMessage, ["user", "hi"] gives role and content.
    std::vector<std::string_view> names;
    for (const auto& m : decl.members)
        names.push_back(m.name);
    auto record = TRY(Record::open(value, decl.name, names));
    Json out = Json::object();
    for (const auto& m : decl.members) {
        if (!m.optional)
            TRY(record.req<Json>(m.name)); // the reader's "missing field" or "invalid length"
        const Json* v = record.find(m.name);
        // A null is skipped only for an optional member. For a required one it goes on to
        // check_member, which reports the type error.
        if (!v || (m.optional && v->is_null()))
            continue;
        TRY(check_member(*v, m.type));
        out[std::string(m.name)] = *v;
    }
    return out;
}

// The decoded value of a present, non-null argument.
Result<Json> decode_value(const Json& value, const ArgDecl& decl)
{
    switch (decl.type) {
    case ArgType::text:
    case ArgType::opt_text:
        return Json(TRY(read_json<std::string>(value)));
    case ArgType::boolean:
    case ArgType::opt_boolean:
        return Json(TRY(read_json<bool>(value)));
    case ArgType::u32:
        return Json(TRY(read_integer<std::uint32_t>(value)));
    case ArgType::texts:
    case ArgType::opt_texts:
        return Json(TRY(read_json<Strings>(value)));
    case ArgType::text_map:
        // Parsed only as a check; the original object is kept, since it already has the wanted
        // form.
        TRY(read_json<StringMap>(value));
        return value;
    case ArgType::record:
    case ArgType::opt_record:
        // The record types dereference this pointer unchecked, so a declaration of such a type
        // must set it.
        return decode_record(value, *decl.record);
    case ArgType::opt_record_list: {
        if (!value.is_array())
            return fail(invalid_type(value, "a sequence"));
        // One bad item rejects the whole list, so a body never gets part of it.
        Json list = Json::array();
        for (const auto& item : value)
            list.push_back(TRY(decode_record(item, *decl.record)));
        return list;
    }
    case ArgType::opt_json:
        return value;
    }
    return value;
}

std::string arg_error(std::string_view command, std::string_view key, const std::string& detail)
{
    return fmt::format(fmt::runtime(texts::invalid_args), key, command, detail);
}

// For mistakes in a command body, not for bad input, which is why it throws instead of returning
// an error.
[[noreturn]] void wrong_access(std::string_view key, std::string_view what)
{
    throw std::logic_error(fmt::format("argument `{}` read as {} but not declared so", key, what));
}

} // namespace

bool is_optional(ArgType type)
{
    switch (type) {
    case ArgType::opt_text:
    case ArgType::opt_boolean:
    case ArgType::opt_texts:
    case ArgType::opt_record:
    case ArgType::opt_record_list:
    case ArgType::opt_json:
        return true;
    default:
        return false;
    }
}

Result<ArgValues> decode_arguments(std::string_view command, const std::vector<ArgDecl>& args,
                                   const InvokePayload& payload)
{
    Json values = Json::object();
    for (const auto& decl : args) {
        // Tested inside the loop, so a command without arguments accepts raw bytes.
        if (payload.raw_bytes)
            return fail(
                arg_error(command, decl.key, fmt::format(fmt::runtime(texts::bytes_payload), command, decl.key)));
        // A payload that is not an object, such as an array or null, leaves v null, so it reads as
        // if no argument had been sent.
        const Json* v = nullptr;
        if (payload.json.is_object()) {
            auto it = payload.json.find(std::string(decl.key));
            if (it != payload.json.end())
                v = &*it;
        }
        // A null for a required argument does not count as missing: it goes on to decode_value and
        // fails there with a type error.
        if (!v || (v->is_null() && is_optional(decl.type))) {
            if (is_optional(decl.type))
                continue;
            return fail(arg_error(command, decl.key,
                                  fmt::format(fmt::runtime(texts::missing_required_key), command, decl.key)));
        }
        auto decoded = decode_value(*v, decl);
        if (!decoded)
            return fail(arg_error(command, decl.key, decoded.error().message));
        values[std::string(decl.key)] = std::move(*decoded);
    }
    return ArgValues(std::move(values));
}

std::string trimmed(std::string_view text)
{
    return std::string(utf8::trim_white_space(text));
}

// Throws for a key that was not stored, so optional values must be tested with has() first, as the
// opt_ readers do.
const Json& ArgValues::at(std::string_view key) const
{
    auto it = m_values.find(std::string(key));
    if (it == m_values.end())
        wrong_access(key, "a required value");
    return *it;
}

bool ArgValues::has(std::string_view key) const
{
    return m_values.contains(std::string(key));
}

// The reference points into this object's own values and must not outlive it; copy the text to
// keep it longer.
const std::string& ArgValues::text(std::string_view key) const
{
    const Json& v = at(key);
    if (!v.is_string())
        wrong_access(key, "text");
    return v.get_ref<const std::string&>();
}

std::optional<std::string> ArgValues::opt_text(std::string_view key) const
{
    if (!has(key))
        return std::nullopt;
    return text(key);
}

bool ArgValues::flag(std::string_view key) const
{
    const Json& v = at(key);
    if (!v.is_boolean())
        wrong_access(key, "a boolean");
    return v.get<bool>();
}

std::optional<bool> ArgValues::opt_flag(std::string_view key) const
{
    if (!has(key))
        return std::nullopt;
    return flag(key);
}

std::uint32_t ArgValues::u32(std::string_view key) const
{
    const Json& v = at(key);
    // decode_value stores a std::uint32_t, which JSON keeps as an unsigned number. The bound is
    // inclusive: 4294967295 passes and 4294967296 throws.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFull)
        wrong_access(key, "u32");
    return v.get<std::uint32_t>();
}

std::vector<std::string> ArgValues::texts(std::string_view key) const
{
    // Parses the stored JSON again and returns a fresh list, so a body reading it repeatedly
    // should keep the result.
    auto list = read_json<Strings>(at(key));
    if (!list)
        wrong_access(key, "a list of texts");
    return std::move(*list);
}

std::optional<std::vector<std::string>> ArgValues::opt_texts(std::string_view key) const
{
    if (!has(key))
        return std::nullopt;
    return texts(key);
}

StringMap ArgValues::text_map(std::string_view key) const
{
    auto map = read_json<StringMap>(at(key));
    if (!map)
        wrong_access(key, "a map of texts");
    return std::move(*map);
}

// No argument type is an optional map; this serves optional text_map members of a record, such as
// env and headers of an MCP server.
std::optional<StringMap> ArgValues::opt_text_map(std::string_view key) const
{
    if (!has(key))
        return std::nullopt;
    return text_map(key);
}

// The result holds its own copy of the record, so it stays valid after the outer values are gone.
ArgValues ArgValues::record(std::string_view key) const
{
    const Json& v = at(key);
    if (!v.is_object())
        wrong_access(key, "a record");
    return ArgValues(v);
}

std::optional<ArgValues> ArgValues::opt_record(std::string_view key) const
{
    if (!has(key))
        return std::nullopt;
    return record(key);
}

std::optional<std::vector<ArgValues>> ArgValues::opt_records(std::string_view key) const
{
    if (!has(key))
        return std::nullopt;
    const Json& v = at(key);
    if (!v.is_array())
        wrong_access(key, "a list of records");
    std::vector<ArgValues> out;
    for (const auto& item : v)
        out.emplace_back(item);
    return out;
}

// An absent value and an explicit null both read as null, because decode_arguments stores neither
// for an optional argument.
Json ArgValues::json(std::string_view key) const
{
    if (!has(key))
        return Json();
    return at(key);
}

} // namespace tavrin::app
