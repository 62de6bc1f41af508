#include "base/json.hpp"
#include "base/json_object.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tavrin {

namespace {

// Builds the document itself so that a repeated key stops the parse instead of
// silently overwriting the first value. Members are appended directly once their key
// is known to be new: the ordered object's own insertion searches it linearly, which
// made a reply of 80,000 keys take half a minute. An open object gathers its members
// beside it and takes them in one move when it closes: the object's own vector holds
// const keys, so each time it grew it copied every finished member, subtrees and all.
class StrictBuilder final : public nlohmann::json_sax<Json> {
public:
    // With `last_wins` a repeated key gives its value to the member that holds the key
    // already, where a peer's own reader would take it.
    explicit StrictBuilder(bool last_wins = false) : m_last_wins(last_wins) {}

    Json root;
    std::optional<std::string> duplicate;
    std::optional<size_t> error_byte;
    std::string error_text;
    bool too_deep = false;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& k) override
    {
        Frame& frame = m_stack.back();
        size_t held = frame.keys.find_or_add(frame.members, k);
        if (held != ObjectKeys::npos) {
            if (!m_last_wins) {
                duplicate = k;
                return false;
            }
            m_repeat = held;
            return true;
        }
        m_key = std::move(k);
        return true;
    }
    bool end_object() override
    {
        Frame& frame = m_stack.back();
        auto& object = frame.value->get_ref<Json::object_t&>();
        object.reserve(frame.members.size());
        for (auto& [key, value] : frame.members)
            object.emplace_back(std::move(key), std::move(value));
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override
    {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override
    {
        error_byte = position;
        error_text = ex.what();
        return false;
    }

private:
    struct Frame {
        Json* value;
        // Objects only: the members so far, and their keys for the duplicate check.
        std::vector<std::pair<std::string, Json>> members;
        ObjectKeys keys;
    };

    // Places a value where the parser is and returns its address. The address stays
    // valid while the value is open: only the innermost open container grows.
    Json* place(Json v)
    {
        if (m_stack.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& parent = m_stack.back();
        if (parent.value->is_array()) {
            auto& items = parent.value->get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        if (m_repeat) {
            Json& slot = parent.members[*std::exchange(m_repeat, std::nullopt)].second;
            slot = std::move(v);
            return &slot;
        }
        parent.members.emplace_back(std::move(m_key), std::move(v));
        return &parent.members.back().second;
    }
    bool put(Json v)
    {
        place(std::move(v));
        return true;
    }
    bool open(Json v)
    {
        if (m_stack.size() >= json_max_depth) {
            too_deep = true;
            return false;
        }
        Json* slot = place(std::move(v));
        m_stack.push_back({slot, {}, {}});
        return true;
    }

    bool m_last_wins;
    std::vector<Frame> m_stack;
    std::string m_key;
    std::optional<size_t> m_repeat; // the member the next value replaces
};

// The offset of the bracket that opens level json_max_depth + 1. The text up to it
// has parsed, so strings are well formed there.
size_t too_deep_offset(std::string_view text)
{
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > json_max_depth)
                return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

std::pair<size_t, size_t> line_column(std::string_view text, size_t byte)
{
    size_t line = 1, col = 0;
    for (size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return {line, col};
}

std::string debug_string(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out.push_back(static_cast<char>(c));
        }
    }
    out += "\"";
    return out;
}

std::string float_text(double d)
{
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16)
        return fmt::format("{:.1f}", d);
    return fmt::format("{}", d);
}

} // namespace

namespace {

Result<Json> parse_text(std::string_view text, bool last_wins)
{
    StrictBuilder builder(last_wins);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    }
    if (ok) {
        if (auto nul = nul_after_value(text))
            return fail(std::move(*nul));
        return std::move(builder.root);
    }
    if (builder.duplicate)
        return fail(duplicate_field(*builder.duplicate));
    if (builder.too_deep) {
        auto [line, col] = line_column(text, too_deep_offset(text) + 1);
        return failf("recursion limit exceeded at line {} column {}", line, col);
    }
    size_t byte = builder.error_byte.value_or(text.size());
    // nlohmann counts positions from 1 and points one past the offending character.
    size_t at = byte > 0 ? byte - 1 : 0;
    auto [line, col] = line_column(text, std::min(at + 1, text.size()));
    const std::string& what = builder.error_text;
    std::string kind;
    if (at < text.size() && text[at] == '\0' && what.find("unexpected end of input") != std::string::npos)
        kind = "expected value"; // a raw NUL where the lexer wanted more
    else if (at >= text.size() || what.find("unexpected end of input") != std::string::npos)
        kind = "EOF while parsing a value";
    else if (what.find("expected end of input") != std::string::npos)
        kind = "trailing characters";
    else if (what.find("UTF-8") != std::string::npos || what.find("utf-8") != std::string::npos)
        kind = "invalid unicode code point";
    else if (what.find("control character") != std::string::npos)
        kind = "control character (\\u0000-\\u001F) found while parsing a string";
    else
        kind = "expected value";
    return failf("{} at line {} column {}", kind, line, col);
}

// The code unit of the escape \uXXXX at `at`, if one stands there.
std::optional<unsigned> escape_unit(std::string_view text, size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (size_t k = 2; k < 6; ++k) {
        int d = hex_digit_value(text[at + k]);
        if (d < 0)
            return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(d);
    }
    return unit;
}

// `text` with every escape of an unpaired surrogate written as \uFFFD (same length);
// nullopt when there is none. Only escapes inside strings are looked at.
std::optional<std::string> without_lone_surrogates(std::string_view text)
{
    std::optional<std::string> out;
    // Most messages hold no escape of a surrogate at all: then nothing is walked.
    auto surrogate_at = [&](size_t at) {
        return at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
               std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos;
    };
    bool any = false;
    for (size_t at = text.find("\\u"); at != std::string_view::npos && !any; at = text.find("\\u", at + 2))
        any = surrogate_at(at);
    if (!any)
        return out;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\')
            continue;
        auto unit = escape_unit(text, i);
        if (!unit) {
            ++i; // the escaped character, whatever it is
            continue;
        }
        bool lone = false;
        if (*unit >= 0xD800 && *unit < 0xDC00) {
            auto next = escape_unit(text, i + 6);
            if (next && *next >= 0xDC00 && *next < 0xE000) {
                i += 11; // a whole pair
                continue;
            }
            lone = true;
        } else if (*unit >= 0xDC00 && *unit < 0xE000) {
            lone = true;
        }
        if (lone) {
            if (!out)
                out.emplace(text);
            out->replace(i, 6, "\\uFFFD");
        }
        i += 5;
    }
    return out;
}

} // namespace

Result<Json> parse_json(std::string_view text)
{
    return parse_text(text, false);
}

Result<Json> parse_peer_json(std::string_view text)
{
    // As a peer's reader sees it: the bytes decoded first, then the JSON read.
    std::optional<std::string> decoded;
    if (!utf8::is_valid(text))
        decoded = utf8::lossy(text);
    std::string_view view = decoded ? std::string_view(*decoded) : text;
    if (auto mended = without_lone_surrogates(view))
        return parse_text(*mended, true);
    return parse_text(view, true);
}

std::optional<Error> nul_after_value(std::string_view text)
{
    size_t nul = text.find('\0');
    if (nul == std::string_view::npos)
        return std::nullopt;
    auto [line, col] = line_column(text, nul + 1);
    return Error::format("trailing characters at line {} column {}", line, col);
}

std::string dump_json(const Json& value, int indent)
{
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Json sorted_keys(const Json& value)
{
    // Without recursion, and each object sorted once: every container of the copy is
    // sized before its children are filled, so the addresses taken stay valid.
    using Member = Json::object_t::value_type;
    Json root;
    std::vector<std::pair<const Json*, Json*>> work{{&value, &root}};
    std::vector<const Member*> members;
    while (!work.empty()) {
        auto [from, to] = work.back();
        work.pop_back();
        if (from->is_object()) {
            const auto& source = from->get_ref<const Json::object_t&>();
            members.clear();
            for (const auto& member : source)
                members.push_back(&member);
            auto by_key = [](const Member* a, const Member* b) { return a->first < b->first; };
            // Values passed on are often sorted already (a schema on its way from the
            // listing to the request body): checking is linear, sorting is not.
            if (!std::is_sorted(members.begin(), members.end(), by_key))
                std::sort(members.begin(), members.end(), by_key);
            *to = Json::object();
            auto& target = to->get_ref<Json::object_t&>();
            target.reserve(members.size());
            for (const Member* member : members)
                target.emplace_back(member->first, nullptr);
            for (size_t i = 0; i < members.size(); ++i)
                work.emplace_back(&members[i]->second, &(target.begin() + static_cast<std::ptrdiff_t>(i))->second);
        } else if (from->is_array()) {
            const auto& source = from->get_ref<const Json::array_t&>();
            *to = Json::array();
            auto& target = to->get_ref<Json::array_t&>();
            target.resize(source.size());
            for (size_t i = 0; i < source.size(); ++i)
                work.emplace_back(&source[i], &target[i]);
        } else {
            *to = *from;
        }
    }
    return root;
}

bool keys_sorted(const Json& value)
{
    std::vector<const Json*> work{&value};
    while (!work.empty()) {
        const Json* at = work.back();
        work.pop_back();
        if (at->is_object()) {
            const auto& members = at->get_ref<const Json::object_t&>();
            const std::string* previous = nullptr;
            for (const auto& member : members) {
                if (previous && !(*previous < member.first))
                    return false;
                previous = &member.first;
                if (member.second.is_structured())
                    work.push_back(&member.second);
            }
        } else if (at->is_array()) {
            for (const auto& item : at->get_ref<const Json::array_t&>())
                if (item.is_structured())
                    work.push_back(&item);
        }
    }
    return true;
}

Json sorted_keys(Json&& value)
{
    if (keys_sorted(value))
        return std::move(value);
    return sorted_keys(std::as_const(value));
}

namespace {

// Past this depth the rest of a value is sorted as a copy: each level checks its whole
// subtree, so checking level by level all the way down would be quadratic in the depth.
constexpr int sorted_dump_levels = 8;

void dump_sorted_into(std::string& out, const Json& value, int level)
{
    if (!value.is_structured() || keys_sorted(value)) {
        out += dump_json(value);
        return;
    }
    if (level >= sorted_dump_levels) {
        out += dump_json(sorted_keys(value));
        return;
    }
    if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value.get_ref<const Json::array_t&>()) {
            if (!std::exchange(first, false))
                out += ',';
            dump_sorted_into(out, item, level + 1);
        }
        out += ']';
        return;
    }
    using Member = Json::object_t::value_type;
    std::vector<const Member*> members;
    for (const auto& member : value.get_ref<const Json::object_t&>())
        members.push_back(&member);
    std::stable_sort(members.begin(), members.end(),
                     [](const Member* a, const Member* b) { return a->first < b->first; });
    out += '{';
    bool first = true;
    for (const Member* member : members) {
        if (!std::exchange(first, false))
            out += ',';
        out += dump_json(Json(member->first));
        out += ':';
        dump_sorted_into(out, member->second, level + 1);
    }
    out += '}';
}

} // namespace

std::string dump_sorted_json(const Json& value)
{
    std::string out;
    dump_sorted_into(out, value, 0);
    return out;
}

Json& append_member(Json& object, std::string key, Json value)
{
    if (object.is_null())
        object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    members.emplace_back(std::move(key), std::move(value));
    return members.back().second;
}

std::string describe_unexpected(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string:
        return fmt::format("string {}", debug_string(v.get_ref<const std::string&>()));
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    case Json::value_t::discarded:
        return "unit value";
    }
    return "unit value";
}

Error invalid_type(const Json& found, std::string_view expected)
{
    return Error::format("invalid type: {}, expected {}", describe_unexpected(found), expected);
}

Error invalid_length(size_t found, std::string_view expected)
{
    return Error::format("invalid length {}, expected {}", found, expected);
}

Error missing_field(std::string_view name)
{
    return Error::format("missing field `{}`", name);
}

Error duplicate_field(std::string_view name)
{
    return Error(fmt::format("duplicate field `{}`", name), error_code::duplicate);
}

Result<Record> Record::open(const Json& value, std::string_view struct_name, std::vector<std::string_view> fields)
{
    if (value.is_array()) {
        if (value.size() > fields.size())
            return fail(invalid_length(value.size(), "fewer elements in array"));
    } else if (!value.is_object()) {
        return fail(invalid_type(value, fmt::format("struct {}", struct_name)));
    }
    return Record(&value, std::string(struct_name), std::move(fields));
}

const Json* Record::find(std::string_view field) const
{
    if (m_value->is_object()) {
        auto it = m_value->find(field);
        return it == m_value->end() ? nullptr : &it.value();
    }
    auto pos = std::find(m_fields.begin(), m_fields.end(), field);
    size_t idx = static_cast<size_t>(pos - m_fields.begin());
    if (pos == m_fields.end() || idx >= m_value->size())
        return nullptr;
    return &(*m_value)[idx];
}

Result<const Json*> Record::lookup(std::string_view field, Need need) const
{
    const Json* v = find(field);
    if (v || need == Need::optional)
        return v;
    if (m_value->is_array())
        return fail(
            invalid_length(m_value->size(), fmt::format("struct {} with {} elements", m_name, m_fields.size())));
    return fail(missing_field(field));
}

} // namespace tavrin
