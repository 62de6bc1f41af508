#pragma once
// Strict JSON: the one reader every file and wire format goes through, peers' bytes
// included, so it must hold up on hostile input.
// - parse_json rejects duplicate keys ("duplicate field `x`"), trailing characters,
//   ill-formed UTF-8 and nesting deeper than json_max_depth ("recursion limit
//   exceeded"), with the position of the problem. Time is linear in the text's size
//   (duplicates are found through a set per large object).
// - Record reads a struct from an object (keys matched exactly, unknown keys ignored)
//   or from an array of its values in declaration order, with the reader's messages:
//   "missing field `x`", "invalid length N, expected struct X with K elements",
//   "invalid type: string \"a\", expected a boolean".
// - parse_peer_json reads a message of a peer as the peer's own readers do: bytes that
//   are not UTF-8 and escapes of unpaired surrogates become U+FFFD, and a repeated key
//   keeps its last value (in its first place). Only for messages from MCP servers; the
//   stored formats and every other wire format keep the strict reader.
// - Neither takes a raw NUL byte, which JSON never holds: after a value it is
//   "trailing characters", with its place.
// Json keeps insertion order, so written records keep their declared key order.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tavrin {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused: copying, writing and key
// sorting walk the value recursively, and a peer's 80 KB of brackets would otherwise
// overflow the stack.
inline constexpr std::size_t json_max_depth = 512;

Result<Json> parse_json(std::string_view text);
Result<Json> parse_peer_json(std::string_view text);

// The parser's lexer takes byte 0 for the end of its input. For a text that parsed up
// to it: "trailing characters at line L column C" for its first NUL, or nothing.
// Readers that run the parser themselves check with it.
std::optional<Error> nul_after_value(std::string_view text);

// Compact (indent < 0) or pretty text; ill-formed UTF-8 inside strings is replaced, never thrown.
std::string dump_json(const Json& value, int indent = -1);

// A copy of `value` whose objects, at every depth, hold their keys in ascending byte
// order (the form of free JSON written out: schemas, tool arguments, events).
// O(n log n) in the number of keys; uses no recursion.
Json sorted_keys(const Json& value);

// "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_unexpected(const Json& value);
Error invalid_type(const Json& found, std::string_view expected);
Error invalid_length(size_t found, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);

// Readers by type. Specialise JsonRead<T> with `static Result<T> read(const Json&)`
// for records of your own (usually through Record).
template<class T, class Enable = void>
struct JsonRead;

template<class T>
Result<T> read_json(const Json& value)
{
    return JsonRead<T>::read(value);
}

template<>
struct JsonRead<Json> {
    static Result<Json> read(const Json& v) { return v; }
};

template<>
struct JsonRead<std::string> {
    static Result<std::string> read(const Json& v)
    {
        if (!v.is_string())
            return fail(invalid_type(v, "a string"));
        return v.get_ref<const std::string&>();
    }
};

template<>
struct JsonRead<bool> {
    static Result<bool> read(const Json& v)
    {
        if (!v.is_boolean())
            return fail(invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
};

template<class T>
constexpr std::string_view integer_type_name()
{
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else
        return "i64";
}

// Reads an integer of type T; `name` is the type's name in messages ("u32", "usize").
template<class T>
Result<T> read_integer(const Json& v, std::string_view name = integer_type_name<T>())
{
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return failf("invalid value: integer `{}`, expected {}", u, name);
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (i < 0)
                return failf("invalid value: integer `{}`, expected {}", i, name);
            if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return failf("invalid value: integer `{}`, expected {}", i, name);
        } else {
            if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return failf("invalid value: integer `{}`, expected {}", i, name);
        }
        return static_cast<T>(i);
    }
    return fail(invalid_type(v, name));
}

template<class T>
struct JsonRead<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static Result<T> read(const Json& v) { return read_integer<T>(v); }
};

template<>
struct JsonRead<double> {
    static Result<double> read(const Json& v)
    {
        if (!v.is_number())
            return fail(invalid_type(v, "f64"));
        return v.get<double>();
    }
};

template<class T>
struct JsonRead<std::optional<T>> {
    static Result<std::optional<T>> read(const Json& v)
    {
        if (v.is_null())
            return std::optional<T>{};
        return std::optional<T>(TRY(read_json<T>(v)));
    }
};

template<class T>
struct JsonRead<std::vector<T>> {
    static Result<std::vector<T>> read(const Json& v)
    {
        if (!v.is_array())
            return fail(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v)
            out.push_back(TRY(read_json<T>(e)));
        return out;
    }
};

template<class T>
struct JsonRead<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> read(const Json& v)
    {
        if (!v.is_object())
            return fail(invalid_type(v, "a map"));
        std::map<std::string, T> out;
        for (auto it = v.begin(); it != v.end(); ++it)
            out.insert_or_assign(it.key(), TRY(read_json<T>(it.value())));
        return out;
    }
};

// One struct being read. Holds a pointer into `value`, which must outlive it.
class Record {
public:
    // `value` must be an object or an array; `fields` lists the struct's fields in
    // declaration order (the array form's element order).
    static Result<Record> open(const Json& value, std::string_view struct_name, std::vector<std::string_view> fields);

    // Required: absent (or beyond the array's end) fails.
    template<class T>
    Result<T> req(std::string_view field) const
    {
        const Json* v = TRY(lookup(field, Need::required));
        return read_json<T>(*v);
    }

    // Optional: absent or null gives nullopt.
    template<class T>
    Result<std::optional<T>> opt(std::string_view field) const
    {
        const Json* v = TRY(lookup(field, Need::optional));
        if (!v || v->is_null())
            return std::optional<T>{};
        return std::optional<T>(TRY(read_json<T>(*v)));
    }

    // Defaulted: absent gives `fallback`; a present value (null included) must have the type.
    template<class T>
    Result<T> def(std::string_view field, T fallback) const
    {
        const Json* v = TRY(lookup(field, Need::optional));
        if (!v)
            return fallback;
        return read_json<T>(*v);
    }

    // The raw value of a field, or null when absent.
    [[nodiscard]] const Json* find(std::string_view field) const;
    [[nodiscard]] bool is_array() const { return m_value->is_array(); }
    [[nodiscard]] const Json& value() const { return *m_value; }

private:
    enum class Need { required, optional };
    Record(const Json* v, std::string name, std::vector<std::string_view> fields)
        : m_value(v), m_name(std::move(name)), m_fields(std::move(fields))
    {
    }
    Result<const Json*> lookup(std::string_view field, Need need) const;

    const Json* m_value;
    std::string m_name;
    std::vector<std::string_view> m_fields;
};

} // namespace tavrin
