// The toml++ adapter: the document is parsed by toml++, then walked here so that keys
// are visited in file order and every fault keeps the source place of its value.
#include "config/parse.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <sstream>

#include <toml++/toml.h>

#include "base/json.hpp"
#include "config/line_mask.hpp"
#include "config/texts.hpp"

namespace tavrin::config {

namespace {

// One problem found while reading, carried up by value until render turns it into text. It starts
// with an empty path at the faulty value, and each enclosing reader puts its own key or index in
// front while returning, so a bad model in the second profile ends as llm_profiles, 1, model. A
// default `at` has no line, which render takes as "place unknown".
struct Fault {
    std::string reason;
    toml::source_region at{};
    std::vector<std::string> path;
    // Filled by wrong_type; shown_reason picks it when a key on the path is a secret name, and
    // uses `reason` when this is empty.
    std::string secret_reason; // the reason with the value it quotes masked, if it quotes one
};

using Step = std::expected<void, Fault>;

std::unexpected<Fault> fault_at(const toml::node& node, std::string reason)
{
    return std::unexpected<Fault>(Fault{std::move(reason), node.source(), {}});
}

// The "found" half of a type error. Scalars go through describe_unexpected so that they read like
// the messages for JSON input; the default branch is left with TOML's dates and times, which JSON
// lacks.
std::string describe(const toml::node& node)
{
    switch (node.type()) {
    case toml::node_type::string:
        return describe_unexpected(Json(node.as_string()->get()));
    case toml::node_type::integer:
        return describe_unexpected(Json(node.as_integer()->get()));
    case toml::node_type::floating_point:
        return describe_unexpected(Json(node.as_floating_point()->get()));
    case toml::node_type::boolean:
        return describe_unexpected(Json(node.as_boolean()->get()));
    case toml::node_type::array:
        return "sequence";
    case toml::node_type::table:
        return "map";
    default: {
        std::ostringstream text;
        node.visit([&](const auto& v) {
            // visit instantiates this lambda for every node type, so the check has to be made at
            // compile time and just the date and time types are streamed.
            if constexpr (toml::is_date<decltype(v)> || toml::is_time<decltype(v)> || toml::is_date_time<decltype(v)>)
                text << v;
        });
        return fmt::format("datetime `{}`", text.str());
    }
    }
}

// The description with what stands between its first and last quote (` or ") masked.
std::string masked_description(std::string description)
{
    size_t open = description.find_first_of("`\"");
    size_t close = description.find_last_of("`\"");
    // With no quote, or a single one, nothing is quoted and the description stays as it is, as
    // with "map" or "sequence".
    if (open == std::string::npos || close <= open)
        return description;
    std::string inner;
    // One star per character, not per byte: UTF-8 continuation bytes (10xxxxxx) are skipped, so
    // string "é1" becomes string "**".
    for (size_t i = open + 1; i < close; ++i)
        if ((static_cast<unsigned char>(description[i]) & 0xC0) != 0x80)
            inner += '*';
    return description.replace(open + 1, close - open - 1, inner);
}

std::unexpected<Fault> wrong_type(const toml::node& node, std::string_view expected)
{
    std::string described = describe(node);
    auto fault = fault_at(node, fmt::format("invalid type: {}, expected {}", described, expected));
    fault.error().secret_reason = fmt::format("invalid type: {}, expected {}", masked_description(described), expected);
    return fault;
}

// The entries of a table in the order they stand in the file.
std::vector<std::pair<std::string_view, const toml::node*>> in_file_order(const toml::table& table)
{
    // Keys and node pointers refer into `table`, which must outlive the returned list.
    std::vector<std::pair<std::string_view, const toml::node*>> entries;
    std::vector<toml::source_position> at;
    for (auto&& [key, value] : table) {
        entries.emplace_back(key.str(), &value);
        // The key's place is preferred because it is where the entry starts; the value's place is
        // the fallback.
        at.push_back(key.source().begin ? key.source().begin : value.source().begin);
    }
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        // Entries without a place keep their relative order after the placed ones.
        if (!at[a] || !at[b])
            return static_cast<bool>(at[a]) && !at[b];
        return at[a] < at[b];
    });
    std::vector<std::pair<std::string_view, const toml::node*>> sorted;
    for (size_t i : order)
        sorted.push_back(entries[i]);
    return sorted;
}

// The read_value overloads are chosen by the type of the record's member. Each checks the TOML
// type without converting and writes `out` only on success, so a failed read leaves the member as
// it was.
Step read_value(const toml::node& node, std::string& out)
{
    auto s = node.as_string();
    if (!s)
        return wrong_type(node, "a string");
    out = s->get();
    return {};
}

// A key that is present always gives an engaged optional, even for an empty string; a missing key
// never gets here and keeps the record's default.
Step read_value(const toml::node& node, std::optional<std::string>& out)
{
    std::string value;
    if (auto r = read_value(node, value); !r)
        return r;
    out = std::move(value);
    return {};
}

Step read_value(const toml::node& node, bool& out)
{
    auto b = node.as_boolean();
    if (!b)
        return wrong_type(node, "a boolean");
    out = b->get();
    return {};
}

// TOML integers are signed 64-bit, so after the sign check the cast cannot change the value. A
// negative one has the right type but a bad value, hence the different wording: -5 gives "invalid
// value: integer `-5`".
Step read_value(const toml::node& node, std::uint64_t& out)
{
    auto i = node.as_integer();
    if (!i)
        return wrong_type(node, texts::unsigned_type);
    if (i->get() < 0)
        return fault_at(node, fmt::format("invalid value: integer `{}`, expected {}", i->get(), texts::unsigned_type));
    out = static_cast<std::uint64_t>(i->get());
    return {};
}

Step read_value(const toml::node& node, std::vector<std::string>& out)
{
    auto a = node.as_array();
    if (!a)
        return wrong_type(node, "a sequence");
    // Collected aside so that a bad third element does not leave `out` holding the first two.
    std::vector<std::string> values;
    for (const auto& element : *a) {
        std::string value;
        if (auto r = read_value(element, value); !r)
            return r;
        values.push_back(std::move(value));
    }
    out = std::move(values);
    return {};
}

Step read_value(const toml::node& node, StringMap& out)
{
    auto t = node.as_table();
    if (!t)
        return wrong_type(node, "a map");
    StringMap values;
    for (auto [key, value] : in_file_order(*t)) {
        std::string text;
        if (auto r = read_value(*value, text); !r) {
            // The key joins the path so that shown_reason can also test names chosen by the user,
            // such as those under headers or env.
            r.error().path.insert(r.error().path.begin(), std::string(key));
            return r;
        }
        values[std::string(key)] = std::move(text);
    }
    out = std::move(values);
    return {};
}

// One record kind: its name in messages and its fields in declaration order.
template<class R>
struct Fields {
    std::string_view struct_name;
    // The order is part of the format: read_record fills fields by position when a record is
    // written as an array. With id_required set, the first entry must be the id.
    std::vector<std::pair<std::string_view, std::function<Step(const toml::node&, R&)>>> fields;
    bool id_required = false; // the first field is `id` and has no default
};

// Binds a key to a member; the overload of read_value follows from T. For a member type from
// outside this namespace, a new overload must be declared above this template, since ordinary name
// lookup happens here and not where the template is used.
template<class R, class T>
std::pair<std::string_view, std::function<Step(const toml::node&, R&)>> field(std::string_view name, T R::*member)
{
    return {name, [member](const toml::node& node, R& record) { return read_value(node, record.*member); }};
}

// Writes straight into `record`, so after a fault it may be partly filled; callers must drop it
// then. Fields without a key keep what the record already held.
template<class R>
Step read_fields_from_table(const toml::table& table, const Fields<R>& kind, R& record)
{
    bool id_seen = false;
    for (auto [key, value] : in_file_order(table)) {
        auto it = std::find_if(kind.fields.begin(), kind.fields.end(), [&](const auto& f) { return f.first == key; });
        // An unknown key is passed over before its value is looked at, so its type does not
        // matter.
        if (it == kind.fields.end())
            continue;
        if (auto r = it->second(*value, record); !r) {
            r.error().path.insert(r.error().path.begin(), std::string(key));
            return r;
        }
        // Only the presence of the id counts; an empty string satisfies the requirement here.
        if (it == kind.fields.begin())
            id_seen = true;
    }
    // There is no value to point at, so the fault takes the place of the whole table.
    if (kind.id_required && !id_seen)
        return std::unexpected<Fault>(Fault{missing_field(kind.fields.front().first).message, table.source(), {}});
    return {};
}

// A record may be a table or an array of values in field order: for LlmProfile, ["a", "Main"] sets
// id and label and leaves the rest at their defaults.
template<class R>
Step read_record(const toml::node& node, const Fields<R>& kind, R& record)
{
    if (auto t = node.as_table())
        return read_fields_from_table(*t, kind, record);
    if (auto a = node.as_array()) {
        // Position 0 is the id, so any non-empty array supplies it and only the empty one needs
        // this check. A kind without a required id accepts an empty array as all defaults.
        if (a->empty() && kind.id_required)
            return fault_at(node,
                            invalid_length(0, fmt::format("{} with {} elements", kind.struct_name, kind.fields.size()))
                                .message);
        // Short arrays leave the later fields at their defaults; elements beyond the last field
        // are ignored.
        size_t n = std::min(a->size(), kind.fields.size());
        for (size_t i = 0; i < n; ++i) {
            if (auto r = kind.fields[i].second(*a->get(i), record); !r) {
                r.error().path.insert(r.error().path.begin(), std::to_string(i));
                return r;
            }
        }
        return {};
    }
    return wrong_type(node, kind.struct_name);
}

template<class R>
Step read_list(const toml::node& node, const Fields<R>& kind, std::vector<R>& out)
{
    // Both [[llm_profiles]] blocks and an inline array arrive as a toml::array, so one path serves
    // both.
    auto a = node.as_array();
    if (!a)
        return wrong_type(node, "a sequence");
    std::vector<R> records;
    for (size_t i = 0; i < a->size(); ++i) {
        // A fresh record for each element, so nothing set by one entry leaks into the next; `out`
        // is replaced only when all of them were read.
        R record{};
        if (auto r = read_record(*a->get(i), kind, record); !r) {
            r.error().path.insert(r.error().path.begin(), std::to_string(i));
            return r;
        }
        records.push_back(std::move(record));
    }
    out = std::move(records);
    return {};
}

const Fields<LlmProfile>& llm_profile_fields()
{
    // Built on first use, which C++ makes thread-safe for a local static, and const afterwards.
    // Moving an entry changes the meaning of profiles written as arrays, and id has to stay first.
    static const Fields<LlmProfile> kind{"struct LlmProfile",
                                         {field("id", &LlmProfile::id), field("label", &LlmProfile::label),
                                          field("provider", &LlmProfile::provider),
                                          field("api_base", &LlmProfile::api_base),
                                          field("api_key", &LlmProfile::api_key), field("model", &LlmProfile::model)},
                                         true};
    return kind;
}

const Fields<McpProfile>& mcp_profile_fields()
{
    // Positions differ between kinds: the third array element is api_base here but provider in an
    // LlmProfile.
    static const Fields<McpProfile> kind{"struct McpProfile",
                                         {field("id", &McpProfile::id), field("label", &McpProfile::label),
                                          field("api_base", &McpProfile::api_base),
                                          field("api_token", &McpProfile::api_token)},
                                         true};
    return kind;
}

const Fields<McpServerProfile>& mcp_server_fields()
{
    using S = McpServerProfile;
    static const Fields<S> kind{"struct McpServerProfile",
                                {field("id", &S::id), field("label", &S::label), field("transport", &S::transport),
                                 field("enabled", &S::enabled), field("command", &S::command), field("args", &S::args),
                                 field("env", &S::env), field("cwd", &S::cwd), field("url", &S::url),
                                 field("headers", &S::headers)},
                                true};
    return kind;
}

const Fields<LocalVisionConfig>& local_vision_fields()
{
    using V = LocalVisionConfig;
    // No id is required, so an empty local_vision table is valid and changes nothing.
    static const Fields<V> kind{"struct LocalVisionConfig",
                                {field("enabled", &V::enabled), field("api_base", &V::api_base),
                                 field("model", &V::model), field("timeout_secs", &V::timeout_secs)},
                                false};
    return kind;
}

// Takes the function rather than its table, so the element kind is built only when its key occurs
// in a document.
template<class R>
std::pair<std::string_view, std::function<Step(const toml::node&, TavrinConfig&)>>
list_field(std::string_view name, std::vector<R> TavrinConfig::*member, const Fields<R>& (*kind)())
{
    return {name,
            [member, kind](const toml::node& node, TavrinConfig& c) { return read_list(node, kind(), c.*member); }};
}

const Fields<TavrinConfig>& config_fields()
{
    using C = TavrinConfig;
    // The root is always a table, so these entries are matched by name alone and their order has
    // no effect on the result. The closing false lets an empty document load as all defaults.
    static const Fields<C> kind{"struct TavrinConfig",
                                {field("api_base", &C::api_base),
                                 field("api_token", &C::api_token),
                                 list_field("mcp_profiles", &C::mcp_profiles, &mcp_profile_fields),
                                 field("active_mcp_id", &C::active_mcp_id),
                                 list_field("mcp_servers", &C::mcp_servers, &mcp_server_fields),
                                 field("llm_provider", &C::llm_provider),
                                 field("llm_api_base", &C::llm_api_base),
                                 field("llm_api_key", &C::llm_api_key),
                                 field("llm_model", &C::llm_model),
                                 list_field("llm_profiles", &C::llm_profiles, &llm_profile_fields),
                                 field("active_profile_id", &C::active_profile_id),
                                 field("max_iterations", &C::max_iterations),
                                 field("work_dir", &C::work_dir),
                                 field("sediment_visibility", &C::sediment_visibility),
                                 {"local_vision",
                                  [](const toml::node& node, C& c) {
        // A nested record has no read_value overload, so it is read in place; keys the table omits
        // keep the defaults already in c.local_vision.
        return read_record(node, local_vision_fields(), c.local_vision);
                                  }}},
                                false};
    return kind;
}

// Byte offset of a 1-based (line, column in characters) place; nullopt past the text.
std::optional<size_t> byte_offset(std::string_view text, toml::source_position at)
{
    size_t offset = 0;
    for (uint32_t line = 1; line < at.line; ++line) {
        size_t nl = text.find('\n', offset);
        if (nl == std::string_view::npos)
            return std::nullopt;
        offset = nl + 1;
    }
    // Each step moves over one whole character. In a = "é" the closing quote is column 7, and as é
    // takes two bytes the six steps end at offset 7, not 6. A column past the end of the line
    // stops at the line feed.
    for (uint32_t col = 1; col < at.column; ++col) {
        if (offset >= text.size() || text[offset] == '\n')
            return offset;
        ++offset;
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
            ++offset;
    }
    return offset;
}

// A value under a secret key is not quoted back, whatever its type.
std::string_view shown_reason(const Fault& fault)
{
    // Any key on the path counts, not just the last, so a value nested below a secret name is
    // masked too. Syntax errors from the parser have an empty path and keep their plain reason.
    bool secret = std::ranges::any_of(fault.path, [](const std::string& key) { return is_secret_name(key); });
    return secret && !fault.secret_reason.empty() ? std::string_view(fault.secret_reason)
                                                  : std::string_view(fault.reason);
}

std::string render(std::string_view text, const Fault& fault)
{
    const auto& begin = fault.at.begin;
    const std::string_view reason = shown_reason(fault);
    // Without a place there is no line to quote, so the joined path stands in, as in
    // llm_profiles.1.model.
    if (!begin) {
        std::string path;
        for (const auto& key : fault.path)
            path += (path.empty() ? "" : ".") + key;
        return path.empty() ? std::string(reason) : fmt::format("{}\nin `{}`", reason, path);
    }
    // The quoted line may be the one holding a key or a token.
    std::string content = mask_document_line(text, begin.line);
    size_t span = 1;
    auto from = byte_offset(text, begin);
    auto to = fault.at.end ? byte_offset(text, fault.at.end) : std::nullopt;
    // The end is exclusive. For max_iterations = "30" the value runs from column 18 to 22, giving
    // four carets; an unknown or empty range keeps the single caret.
    if (from && to && *to > *from)
        span = *to - *from;
    // A value that runs over several lines would underline far past the one line shown, so the
    // width is capped by that line's length but never falls below one.
    span = std::max<size_t>(1, std::min(span, content.size()));
    std::string gutter(std::to_string(begin.line).size() + 1, ' ');
    // Padding of `column` spaces, not column - 1, because the quoted line has a space after its
    // bar: at column 18, one space covers that gap and 17 cover the text before the value.
    return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}", begin.line, begin.column,
                       gutter, begin.line, content, gutter, std::string(begin.column, ' '), std::string(span, '^'),
                       reason);
}

// The reader's own description may quote the text it saw, line feeds included; the
// message keeps its shape of one reason line.
std::string one_line(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            out += fmt::format("\\u{{{:04x}}}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

} // namespace

Result<TavrinConfig> parse_config(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return fail(render(text, Fault{one_line(e.description()), e.source(), {}}));
    } catch (const std::exception& e) {
        // Any other standard exception from the parser becomes a failed result too, with its
        // message alone.
        return fail(std::string(e.what()));
    }
    TavrinConfig config;
    // `config` starts with the record's defaults and is returned only after the whole walk
    // succeeds; on a fault the partly filled record is dropped here.
    if (auto r = read_fields_from_table(root, config_fields(), config); !r)
        return fail(render(text, r.error()));
    return config;
}

} // namespace tavrin::config
