#include "base/json.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

// Builds the document itself so that a repeated key stops the parse instead of
// silently overwriting the first value.
class StrictBuilder final : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::optional<std::string> duplicate;
    std::optional<size_t> error_byte;
    std::string error_text;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override
    {
        Json* slot = TRY_SLOT(Json::object());
        m_stack.push_back(slot);
        return true;
    }
    bool key(string_t& k) override
    {
        Json* obj = m_stack.back();
        if (obj->contains(k)) {
            duplicate = k;
            return false;
        }
        m_key = std::move(k);
        return true;
    }
    bool end_object() override
    {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        Json* slot = TRY_SLOT(Json::array());
        m_stack.push_back(slot);
        return true;
    }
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
    // Places a value where the parser is and returns its address.
    Json* TRY_SLOT(Json v)
    {
        if (m_stack.empty()) {
            root = std::move(v);
            return &root;
        }
        Json* parent = m_stack.back();
        if (parent->is_array()) {
            parent->push_back(std::move(v));
            return &parent->back();
        }
        auto [it, _] = parent->emplace(m_key, std::move(v));
        return &it.value();
    }
    bool put(Json v)
    {
        TRY_SLOT(std::move(v));
        return true;
    }

    std::vector<Json*> m_stack;
    std::string m_key;
};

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
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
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

Result<Json> parse_json(std::string_view text)
{
    StrictBuilder builder;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    }
    if (ok)
        return std::move(builder.root);
    if (builder.duplicate)
        return fail(duplicate_field(*builder.duplicate));
    size_t byte = builder.error_byte.value_or(text.size());
    // nlohmann counts positions from 1 and points one past the offending character.
    size_t at = byte > 0 ? byte - 1 : 0;
    auto [line, col] = line_column(text, std::min(at + 1, text.size()));
    const std::string& what = builder.error_text;
    std::string kind;
    if (at >= text.size() || what.find("unexpected end of input") != std::string::npos)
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

std::string dump_json(const Json& value, int indent)
{
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Json sorted_keys(const Json& value)
{
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(sorted_keys(item));
        return out;
    }
    if (!value.is_object())
        return value;
    std::vector<const std::string*> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it)
        keys.push_back(&it.key());
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    Json out = Json::object();
    for (const auto* key : keys)
        out[*key] = sorted_keys(value.at(*key));
    return out;
}

std::string describe_unexpected(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string: return fmt::format("string {}", debug_string(v.get_ref<const std::string&>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "unit value";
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
    return Error::format("duplicate field `{}`", name);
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
        return fail(invalid_length(m_value->size(), fmt::format("struct {} with {} elements", m_name, m_fields.size())));
    return fail(missing_field(field));
}

} // namespace tavrin
