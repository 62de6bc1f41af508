#include "config/line_mask.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace tavrin::config {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_bare_key_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool is_space(char c)
{
    return c == ' ' || c == '\t';
}

// End (one past) of the string starting at `at` (a quote), or the line's end when it
// is not closed on this line. Basic strings honour backslash escapes.
size_t string_end(std::string_view line, size_t at)
{
    char quote = line[at];
    for (size_t i = at + 1; i < line.size(); ++i) {
        if (quote == '"' && line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] == quote)
            return i + 1;
    }
    return line.size();
}

// The last part of the key that ends right before `eq` (spaces skipped), unquoted.
std::string_view key_before(std::string_view line, size_t eq)
{
    size_t end = eq;
    while (end > 0 && is_space(line[end - 1]))
        --end;
    if (end == 0)
        return {};
    char last = line[end - 1];
    if (last == '"' || last == '\'') {
        size_t open = end >= 2 ? line.rfind(last, end - 2) : std::string_view::npos;
        if (open == std::string_view::npos)
            return {};
        return line.substr(open + 1, end - 2 - open);
    }
    size_t begin = end;
    while (begin > 0 && is_bare_key_char(line[begin - 1]))
        --begin;
    return line.substr(begin, end - begin);
}

// One past the array or inline table that opens at `at` (strings inside skipped), or
// the line's end when it does not close on this line.
size_t compound_end(std::string_view line, size_t at)
{
    int depth = 0;
    for (size_t i = at; i < line.size();) {
        char c = line[i];
        if (c == '"' || c == '\'') {
            i = string_end(line, i);
            continue;
        }
        if (c == '[' || c == '{')
            ++depth;
        else if ((c == ']' || c == '}') && --depth == 0)
            return i + 1;
        ++i;
    }
    return line.size();
}

// One past the value that starts at `at`: a string to its closing quote, an array or
// inline table to its close, anything else to the next separator of an enclosing one or
// a comment, trailing spaces off.
size_t value_end(std::string_view line, size_t at)
{
    if (at < line.size() && (line[at] == '"' || line[at] == '\''))
        return string_end(line, at);
    if (at < line.size() && (line[at] == '[' || line[at] == '{'))
        return compound_end(line, at);
    size_t end = line.find_first_of(",}]#", at);
    if (end == std::string_view::npos)
        end = line.size();
    while (end > at && is_space(line[end - 1]))
        --end;
    return end;
}

// A string keeps its quotes; every other character becomes one '*'.
void mask_scalar(std::string& out, std::string_view value)
{
    bool quoted = !value.empty() && (value.front() == '"' || value.front() == '\'');
    size_t from = quoted ? 1 : 0;
    size_t to = quoted && value.size() > 1 && value.back() == value.front() ? value.size() - 1 : value.size();
    if (quoted)
        out += value.front();
    for (size_t i = from; i < to; ++i)
        if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80)
            out += '*';
    out.append(value.substr(to));
}

// Every character but the structure of arrays and inline tables becomes '*'.
void mask_compound(std::string& out, std::string_view part)
{
    for (size_t i = 0; i < part.size();) {
        char c = part[i];
        if (c == '"' || c == '\'') {
            size_t end = string_end(part, i);
            mask_scalar(out, part.substr(i, end - i));
            i = end;
            continue;
        }
        if (std::string_view("[]{},= \t").find(c) != std::string_view::npos)
            out += c;
        else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            out += '*';
        ++i;
    }
}

void mask_value(std::string& out, std::string_view value)
{
    if (!value.empty() && (value.front() == '[' || value.front() == '{'))
        mask_compound(out, value);
    else
        mask_scalar(out, value);
}

// Tables whose every value is secret: a server's environment and its headers.
bool is_secret_table(std::string_view key)
{
    std::string k = lower(key);
    return k == "env" || k == "headers";
}

bool is_secret_key(std::string_view key)
{
    std::string k = lower(key);
    if (k == "authorization" || is_secret_table(k))
        return true;
    constexpr std::array<std::string_view, 4> endings{"key", "token", "secret", "password"};
    return std::ranges::any_of(endings, [&](std::string_view e) { return k.ends_with(e); });
}

// Every character but spaces becomes one '*'.
std::string mask_whole(std::string_view line)
{
    std::string out;
    for (char c : line) {
        if (is_space(c))
            out += c;
        else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            out += '*';
    }
    return out;
}

// Where a document stands at the start of a line, read from its start: enough of TOML
// to know whether the line continues a value and whose value it is.
struct Standing {
    std::string_view string_delimiter; // inside a multi-line string: its closing quotes
    int depth = 0;                     // open arrays and inline tables
    bool value_secret = false;         // the value being read belongs to a secret key
    bool table_secret = false;         // under an [x.env] or [x.headers] header
};

// The last dotted part of the table header "[a.b]" or "[[a.b]]" that starts at `at`;
// `end` is set to its closing bracket.
std::string_view header_last_part(std::string_view line, size_t at, size_t& end)
{
    end = line.find(']', at);
    if (end == std::string_view::npos)
        end = line.size();
    std::string_view inner = line.substr(at, end - at);
    while (!inner.empty() && (inner.front() == '[' || is_space(inner.front())))
        inner.remove_prefix(1);
    while (!inner.empty() && is_space(inner.back()))
        inner.remove_suffix(1);
    size_t dot = inner.rfind('.');
    std::string_view last = dot == std::string_view::npos ? inner : inner.substr(dot + 1);
    while (!last.empty() && is_space(last.front()))
        last.remove_prefix(1);
    if (last.size() >= 2 && (last.front() == '"' || last.front() == '\'') && last.back() == last.front())
        last = last.substr(1, last.size() - 2);
    return last;
}

// Reads one more line into `state`.
void read_line(std::string_view line, Standing& state)
{
    static constexpr std::string_view basic_triple = R"(""")";
    static constexpr std::string_view literal_triple = "'''";
    size_t i = 0;
    if (state.string_delimiter.empty() && state.depth == 0) {
        state.value_secret = false;
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] == '[') {
            size_t end = 0;
            state.table_secret = is_secret_table(header_last_part(line, first, end));
            i = end;
        }
    }
    while (i < line.size()) {
        if (!state.string_delimiter.empty()) {
            if (state.string_delimiter == basic_triple && line[i] == '\\') {
                i += 2;
            } else if (line.substr(i).starts_with(state.string_delimiter)) {
                i += state.string_delimiter.size();
                state.string_delimiter = {};
            } else {
                ++i;
            }
            continue;
        }
        char c = line[i];
        if (c == '#')
            return;
        if (c == '"' || c == '\'') {
            std::string_view triple = c == '"' ? basic_triple : literal_triple;
            if (line.substr(i).starts_with(triple)) {
                state.string_delimiter = triple;
                i += triple.size();
            } else {
                i = string_end(line, i);
            }
            continue;
        }
        if (c == '=') {
            bool secret = state.table_secret || is_secret_key(key_before(line, i));
            // Inside a secret value everything stays secret.
            state.value_secret = state.depth > 0 ? state.value_secret || secret : secret;
        } else if (c == '[' || c == '{') {
            ++state.depth;
        } else if ((c == ']' || c == '}') && state.depth > 0) {
            --state.depth;
        }
        ++i;
    }
}

} // namespace

bool is_secret_name(std::string_view name)
{
    return is_secret_key(name);
}

std::string mask_document_line(std::string_view text, std::uint32_t line)
{
    Standing state;
    size_t offset = 0;
    for (std::uint32_t at = 1; offset <= text.size(); ++at) {
        size_t nl = text.find('\n', offset);
        std::string_view content =
            text.substr(offset, nl == std::string_view::npos ? std::string_view::npos : nl - offset);
        if (!content.empty() && content.back() == '\r')
            content.remove_suffix(1);
        if (at == line) {
            if (!state.string_delimiter.empty() || state.table_secret || (state.depth > 0 && state.value_secret))
                return mask_whole(content);
            return mask_secret_values(content);
        }
        if (nl == std::string_view::npos)
            break;
        read_line(content, state);
        offset = nl + 1;
    }
    return {};
}

std::string mask_secret_values(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        // Comments are read the same way: a commented-out key is still a key.
        char c = line[i];
        if (c == '"' || c == '\'') {
            size_t end = string_end(line, i);
            out.append(line.substr(i, end - i));
            i = end;
            continue;
        }
        out += c;
        ++i;
        if (c != '=' || !is_secret_key(key_before(line, i - 1)))
            continue;
        while (i < line.size() && is_space(line[i]))
            out += line[i++];
        size_t end = value_end(line, i);
        mask_value(out, line.substr(i, end - i));
        i = end;
    }
    return out;
}

} // namespace tavrin::config
