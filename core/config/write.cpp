/*
 * Turns a settings record into TOML text. config_to_toml walks the record in the file's fixed
 * order and hands the values to a Writer, whose overloads format them by type and append them to a
 * buffer; toml_string and toml_key choose the quoting. A key belongs to the last table header
 * above it, so the order of the calls decides what the output means. The finished text is checked
 * for UTF-8 once, before it is returned.
 */
#include "config/write.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "config/texts.hpp"

namespace tavrin::config {

namespace {

bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

bool literal_allowed(std::string_view s)
{
    // Read as unsigned, because with a signed char the bytes of non-ASCII characters would be
    // negative and pass for controls below 0x20.
    for (unsigned char c : s)
        if (is_control(c) && c != '\t' && c != '\n')
            return false;
    // A literal string has no escapes, so three quotes inside it would end it early; a quote at
    // the very end would run into the closing ones.
    return s.find("'''") == std::string_view::npos && !s.ends_with('\'');
}

std::string basic_escaped(std::string_view s, bool multi_line)
{
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += multi_line ? "\n" : "\\n";
            break;
        default:
            if (is_control(c))
                out += fmt::format("\\u{:04X}", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

class Writer {
public:
    void plain(std::string_view key, const std::string& value) { line(key, toml_string(value)); }
    void plain(std::string_view key, const std::optional<std::string>& value)
    {
        if (value)
            plain(key, *value);
    }
    // A string literal as the value would pick this overload, since a pointer converts to bool
    // ahead of std::string; pass a std::string for text.
    void plain(std::string_view key, bool value) { line(key, value ? "true" : "false"); }
    Result<void> plain(std::string_view key, std::uint64_t value)
    {
        // The largest value that passes is 9223372036854775807; one more fails, and nothing is
        // appended.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return failf("out-of-range value for {} type", texts::unsigned_type);
        line(key, std::to_string(value));
        return {};
    }
    void plain(std::string_view key, const std::vector<std::string>& values)
    {
        if (values.size() < 2) {
            line(key, values.empty() ? "[]" : "[" + toml_string(values.front()) + "]");
            return;
        }
        m_out += toml_key(key) + " = [\n";
        for (const auto& v : values)
            m_out += "    " + toml_string(v) + ",\n";
        m_out += "]\n";
    }
    void empty_list(std::string_view key) { line(key, "[]"); }
    void header(std::string_view text) { m_out += "\n" + std::string(text) + "\n"; }
    void map(const StringMap& entries)
    {
        for (const auto& [k, v] : entries)
            line(k, toml_string(v));
    }
    std::string take() { return std::move(m_out); }

private:
    void line(std::string_view key, const std::string& value) { m_out += toml_key(key) + " = " + value + "\n"; }
    std::string m_out;
};

} // namespace

std::string toml_string(std::string_view s)
{
    bool multi_line = s.find('\n') != std::string_view::npos;
    // A line feed right after the opening quotes would be dropped by a reader, so the
    // multi-line forms always start their content on the next line.
    if (s.find('\\') != std::string_view::npos && literal_allowed(s)) {
        // The form with single quotes can hold neither a quote nor a line feed, hence the triple
        // quotes: C:\dir becomes 'C:\dir', and it's\dir becomes '''it's\dir'''.
        if (multi_line || s.find('\'') != std::string_view::npos)
            return fmt::format("'''{}{}'''", multi_line ? "\n" : "", s);
        return fmt::format("'{}'", s);
    }
    if (multi_line)
        return fmt::format("\"\"\"\n{}\"\"\"", basic_escaped(s, true));
    return fmt::format("\"{}\"", basic_escaped(s, false));
}

std::string toml_key(std::string_view key)
{
    // An empty key can't stand bare and becomes "". A dot needs quotes as well: bare, a.b would
    // mean key b in table a.
    bool bare = !key.empty();
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            bare = false;
    return bare ? std::string(key) : "\"" + basic_escaped(key, false) + "\"";
}

Result<std::string> config_to_toml(const TavrinConfig& c)
{
    Writer w;
    w.plain("api_base", c.api_base);
    w.plain("api_token", c.api_token);
    // A list with entries is skipped here and written as tables further down; doing both would
    // define the key twice.
    if (c.mcp_profiles.empty())
        w.empty_list("mcp_profiles");
    w.plain("active_mcp_id", c.active_mcp_id);
    if (c.mcp_servers.empty())
        w.empty_list("mcp_servers");
    w.plain("llm_provider", c.llm_provider);
    w.plain("llm_api_base", c.llm_api_base);
    w.plain("llm_api_key", c.llm_api_key);
    w.plain("llm_model", c.llm_model);
    if (c.llm_profiles.empty())
        w.empty_list("llm_profiles");
    w.plain("active_profile_id", c.active_profile_id);
    TRY(w.plain("max_iterations", c.max_iterations));
    w.plain("work_dir", c.work_dir);
    w.plain("sediment_visibility", c.sediment_visibility);

    // From the first header on, no top-level key can follow, as it would fall into that table.
    for (const auto& p : c.mcp_profiles) {
        w.header("[[mcp_profiles]]");
        w.plain("id", p.id);
        w.plain("label", p.label);
        w.plain("api_base", p.api_base);
        w.plain("api_token", p.api_token);
    }
    for (const auto& s : c.mcp_servers) {
        w.header("[[mcp_servers]]");
        w.plain("id", s.id);
        w.plain("label", s.label);
        w.plain("transport", s.transport);
        w.plain("enabled", s.enabled);
        w.plain("command", s.command);
        w.plain("args", s.args);
        w.plain("cwd", s.cwd);
        w.plain("url", s.url);
        // Belongs to the [[mcp_servers]] entry opened last, so the server's own keys must come
        // before it. The header is written for an empty map too.
        w.header("[mcp_servers.env]");
        w.map(s.env);
        w.header("[mcp_servers.headers]");
        w.map(s.headers);
    }
    for (const auto& p : c.llm_profiles) {
        w.header("[[llm_profiles]]");
        w.plain("id", p.id);
        w.plain("label", p.label);
        w.plain("provider", p.provider);
        w.plain("api_base", p.api_base);
        w.plain("api_key", p.api_key);
        w.plain("model", p.model);
    }
    w.header("[local_vision]");
    w.plain("enabled", c.local_vision.enabled);
    w.plain("api_base", c.local_vision.api_base);
    w.plain("model", c.local_vision.model);
    TRY(w.plain("timeout_secs", c.local_vision.timeout_secs));
    std::string text = w.take();
    // A file with ill-formed UTF-8 would fail every later load; refuse it before writing.
    if (!utf8::is_valid(text))
        return fail(std::string(texts::not_utf8_value));
    return text;
}

} // namespace tavrin::config
