/*
 * Reads a JSON document describing MCP servers into a list of profiles. It finds the object that
 * maps names to servers, visits the members in byte order of their names, and turns each into a
 * profile with a settled transport and a checked target. The import is all or nothing: the first
 * faulty server fails the whole document. The result is ordered by id, and nothing is saved here.
 */
#include "app/settings/mcp_import.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "app/settings/settings_edit.hpp"
#include "app/settings/settings_texts.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tavrin::app {

namespace {

using config::McpServerProfile;
using config::StringMap;

// `text` must hold one placeholder, which takes `id`; some callers pass an error text or a
// transport name there.
Error message(std::string_view text, std::string_view id)
{
    return Error(fmt::format(fmt::runtime(text), id));
}

// The member `name`, or `alternative` when `name` is absent altogether.
const Json* member(const Json& object, const char* name, const char* alternative = nullptr)
{
    // Presence decides, not usefulness: with "name": null and "label": "x" the null is returned,
    // and the alternative is not looked at.
    if (auto it = object.find(name); it != object.end())
        return &*it;
    if (alternative)
        if (auto it = object.find(alternative); it != object.end())
            return &*it;
    return nullptr;
}

// A string member, trimmed; blank or of another type gives none.
std::optional<std::string> text_of(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    std::string t(utf8::trim_white_space(value->get_ref<const std::string&>()));
    if (t.empty())
        return std::nullopt;
    return t;
}

// Accepts a whole command line in one string, or an array of words. Array words are taken
// untrimmed, entries that are not strings are dropped, and any other type gives no arguments.
std::vector<std::string> args_of(const Json* value)
{
    std::vector<std::string> out;
    if (!value)
        return out;
    if (value->is_string())
        return split_command_words(value->get_ref<const std::string&>());
    if (value->is_array())
        for (const auto& e : *value)
            if (e.is_string())
                out.push_back(e.get<std::string>());
    return out;
}

// Texts stay as they are, booleans and numbers become their JSON text; the rest is dropped.
StringMap text_map_of(const Json* value)
{
    StringMap out;
    if (!value || !value->is_object())
        return out;
    for (auto it = value->begin(); it != value->end(); ++it) {
        const Json& v = it.value();
        // So "PORT": 8080 arrives as the text 8080 and "DEBUG": true as true, while null, arrays
        // and objects leave no entry.
        if (v.is_string())
            out.insert_or_assign(it.key(), v.get<std::string>());
        else if (v.is_boolean() || v.is_number())
            out.insert_or_assign(it.key(), dump_json(v));
    }
    return out;
}

// Folds the accepted spellings into three transport names. It compares exactly, so the caller must
// have trimmed and lower-cased the text.
std::optional<std::string> mapped_transport(std::string_view raw)
{
    if (raw == "stdio" || raw == "std-io")
        return "stdio";
    if (raw == "http" || raw == "streamablehttp" || raw == "streamable-http" || raw == "streamable_http")
        return "http";
    if (raw == "sse" || raw == "http+sse" || raw == "http_sse")
        return "sse";
    return std::nullopt;
}

// Tests only that a key is there; whether its value is usable is found out in read_server.
bool names_a_target(const Json& value)
{
    return value.is_object() && (value.contains("command") || value.contains("url"));
}

// Tries the two wrapper keys first, then takes the root itself as the map if every member looks
// like a server, as in {"a": {"command": "x"}}. A wrapper key that holds something other than an
// object is passed over. The test for an empty root is needed because all_of is true for no
// members.
const Json* server_map(const Json& root)
{
    if (auto it = root.find("mcpServers"); it != root.end() && it->is_object())
        return &*it;
    if (auto it = root.find("servers"); it != root.end() && it->is_object())
        return &*it;
    if (!root.empty() && std::all_of(root.begin(), root.end(), names_a_target))
        return &root;
    return nullptr;
}

Result<McpServerProfile> read_server(const std::string& raw_name, const Json& def)
{
    McpServerProfile s;
    s.id = std::string(utf8::trim_white_space(raw_name));
    if (s.id.empty())
        return fail(std::string(texts::import_blank_id));
    if (!def.is_object())
        return fail(message(texts::import_not_object, s.id));

    s.label = text_of(member(def, "name", "label")).value_or(s.id);
    const Json* enabled = member(def, "enabled");
    // Only a real boolean false switches the server off; a missing key, the string "false" or 0
    // leaves it enabled.
    s.enabled = !(enabled && enabled->is_boolean()) || enabled->get<bool>();

    const Json* type = member(def, "type", "transport");
    std::string raw = type && type->is_string()
                          ? ascii_lower(utf8::trim_white_space(type->get_ref<const std::string&>()))
                          : std::string{};
    s.command = text_of(member(def, "command"));
    s.url = text_of(member(def, "url", "serverUrl"));
    // A stated transport wins, and an unknown one is an error, not a reason to guess. When it is
    // missing, blank or not a string the target decides, with the command before the url: a server
    // that has both becomes stdio.
    if (!raw.empty()) {
        auto mapped = mapped_transport(raw);
        if (!mapped)
            return fail(message(texts::import_bad_transport, raw));
        s.transport = *mapped;
    } else if (s.command) {
        s.transport = "stdio";
    } else if (s.url) {
        s.transport = "http";
    } else {
        return fail(message(texts::import_no_target, s.id));
    }

    s.args = args_of(member(def, "args"));
    s.env = text_map_of(member(def, "env"));
    s.headers = text_map_of(member(def, "headers"));
    // An Authorization entry already among the headers wins over the separate member.
    if (auto auth = text_of(member(def, "authorization", "auth")))
        if (!s.headers.contains(std::string(texts::authorization_header)))
            s.headers.emplace(texts::authorization_header, bearer_authorization(*auth));
    s.cwd = text_of(member(def, "cwd", "workingDirectory"));

    // These two checks matter when the transport was stated, such as "http" beside nothing but a
    // command. A guessed transport already has its target.
    if (s.transport != "stdio" && !s.url)
        return fail(message(texts::import_remote_without_url, s.id));
    if (s.transport == "stdio" && !s.command)
        return fail(message(texts::import_stdio_without_command, s.id));
    return s;
}

// The code point of a well-formed sequence of `len` bytes at `i`.
char32_t decode_at(std::string_view s, size_t i, size_t len)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed.
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    // The lead byte gives its low bits and each later byte six more. E3 80 80 gives 3 << 12 =
    // 0x3000, the ideographic space, which therefore separates words too.
    switch (len) {
    case 1:
        return b(0);
    case 2:
        return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
        return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
        return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
               (b(3) & 0x3F);
    }
}

} // namespace

// Splits at white space outside double quotes. The quotes are dropped and may sit inside a word:
// run "a b" x"c d" gives run, a b and xc d. There is no escape character, an empty pair of quotes
// gives no word, and an unclosed quote runs to the end.
std::vector<std::string> split_command_words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // `i` moves by `len`, which is at least 1, so the loop ends even if cut_chars returns nothing.
    for (size_t i = 0; i < text.size();) {
        // One character at a time (an ill-formed byte is a character of its own).
        size_t len = std::max<size_t>(1, utf8::cut_chars(text.substr(i), 1).size());
        std::string_view ch = text.substr(i, len);
        // In the next branch the validity test must come before decode_at, which expects a
        // well-formed sequence. An ill-formed byte is thus never a separator and joins the word as
        // it is.
        if (ch == "\"") {
            quoted = !quoted;
        } else if (!quoted && utf8::is_valid(ch) && utf8::is_white_space(decode_at(text, i, len))) {
            // Skips the empty words that leading or repeated white space would give.
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is emptied before it is used
            // again.
            word.clear();
        } else {
            word.append(ch);
        }
        i += len;
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

Result<std::vector<McpServerProfile>> read_mcp_import(std::string_view document)
{
    auto root = parse_json(document);
    if (!root)
        return fail(message(texts::import_bad_json, root.error().message));
    if (!root->is_object())
        return fail(std::string(texts::import_root_not_object));
    const Json* map = server_map(*root);
    if (!map)
        return fail(std::string(texts::import_no_server_map));

    // Sorted with their definitions: looking each name up again would scan the object.
    std::vector<const Json::object_t::value_type*> members;
    // The pointers lead into `root`, which must stay alive and unchanged until the loop below is
    // done.
    for (const auto& member : map->get_ref<const Json::object_t&>())
        members.push_back(&member);
    // std::string compares bytes as unsigned, which is the byte order wanted here.
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

    std::vector<McpServerProfile> servers;
    // With several faulty servers, the one whose name sorts first is reported, whatever their
    // order in the document.
    for (const auto* member : members) {
        auto server = TRY(read_server(member->first, member->second));
        servers.push_back(std::move(server));
    }
    // Reached when a wrapper key holds an empty object.
    if (servers.empty())
        return fail(std::string(texts::import_nothing_found));
    // Sorted again because ids are trimmed names: " b" comes before "a" as a name, but its id "b"
    // belongs after it. Names such as " a" and "a" give the same id; both stay in the list, in the
    // order of their raw names.
    std::stable_sort(servers.begin(), servers.end(),
                     [](const McpServerProfile& a, const McpServerProfile& b) { return a.id < b.id; });
    return servers;
}

} // namespace tavrin::app
