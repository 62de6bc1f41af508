#pragma once
// The arguments of a command: how the table declares them and how a body reads them
// once the dispatcher has decoded the payload.
//
// A body never sees raw payload JSON. The dispatcher checks every declared argument
// against its type first (the first one that fails answers the invoke with the
// argument error), and the body then reads the values through ArgValues by key:
// text("path"), opt_text("excludeSessionId"), u32("targetEpoch"), record("args")...
// An optional argument or record member that was absent or null reads as nullopt.
// Reading a key the command does not declare, or with another type than declared, is
// a programming error: it throws, and the dispatcher answers the invoke with an error.
//
// Plain data; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::app {

using StringMap = std::map<std::string, std::string>;

// The type of one member of a record argument.
enum class MemberType {
    text,     // a JSON string
    boolean,  // true or false
    texts,    // an array of strings
    text_map, // an object whose member values are strings
};

struct RecordMember {
    std::string_view name; // snake_case, as the JSON object carries it
    MemberType type;
    bool optional = false; // absent or null is allowed
};

// A record read from an object keyed by member names, or from an array of the member
// values in declaration order (shorter arrays leave the optional tail absent).
struct RecordDecl {
    std::string_view name; // the type's name in messages ("struct HistoryMessage ...")
    std::vector<RecordMember> members;
};

enum class ArgType {
    text,
    opt_text,
    boolean,
    opt_boolean,
    u32,
    texts,
    opt_texts,
    text_map,
    record,
    opt_record,
    opt_record_list, // an array of records, or null
    opt_json,        // any JSON value; absent reads as null
};

struct ArgDecl {
    std::string_view key; // camelCase, as the interface sends it
    ArgType type;
    const RecordDecl* record = nullptr; // for the record types
};

// Whether the argument may be absent (or null).
bool is_optional(ArgType type);

// An argument's text with white space cut from both ends, as the commands read ids,
// labels and paths.
std::string trimmed(std::string_view text);

class ArgValues {
public:
    ArgValues() = default;
    explicit ArgValues(Json values) : m_values(std::move(values)) {}

    [[nodiscard]] const std::string& text(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> opt_text(std::string_view key) const;
    [[nodiscard]] bool flag(std::string_view key) const;
    [[nodiscard]] std::optional<bool> opt_flag(std::string_view key) const;
    [[nodiscard]] std::uint32_t u32(std::string_view key) const;
    [[nodiscard]] std::vector<std::string> texts(std::string_view key) const;
    [[nodiscard]] std::optional<std::vector<std::string>> opt_texts(std::string_view key) const;
    [[nodiscard]] StringMap text_map(std::string_view key) const;
    [[nodiscard]] std::optional<StringMap> opt_text_map(std::string_view key) const;
    [[nodiscard]] ArgValues record(std::string_view key) const;
    [[nodiscard]] std::optional<ArgValues> opt_record(std::string_view key) const;
    [[nodiscard]] std::optional<std::vector<ArgValues>> opt_records(std::string_view key) const;
    [[nodiscard]] Json json(std::string_view key) const;

    [[nodiscard]] bool has(std::string_view key) const;
    // The decoded values as one object: absent optional values are left out, records
    // are objects keyed by member name whatever form they arrived in.
    [[nodiscard]] const Json& as_json() const { return m_values; }

private:
    [[nodiscard]] const Json& at(std::string_view key) const;
    Json m_values = Json::object();
};

// What a payload is: the JSON value of an ordinary invoke, or raw bytes, on which every
// argument fails (a command without arguments ignores it).
struct InvokePayload {
    InvokePayload() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a JSON value is the ordinary payload.
    InvokePayload(Json value) : json(std::move(value)) {}
    static InvokePayload bytes()
    {
        InvokePayload p(Json(nullptr));
        p.raw_bytes = true;
        return p;
    }

    Json json = Json::object();
    bool raw_bytes = false;
};

// Decodes `args` in order from `payload`. The error is the whole rejection text
// ("invalid args `k` for command `c`: ..."), for the first argument that fails.
Result<ArgValues> decode_arguments(std::string_view command, const std::vector<ArgDecl>& args,
                                   const InvokePayload& payload);

} // namespace tavrin::app
