#include "config/line_mask.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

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

// How many quotes open the string at `at`: 3 for a multi-line one, else 1.
size_t opening_length(std::string_view line, size_t at)
{
    return line.substr(at, 3) == std::string(3, line[at]) ? 3 : 1;
}

// End (one past) of the string starting at `at` (a quote, or three), or the line's end
// when it is not closed on this line. Basic strings honour backslash escapes; a
// multi-line string may end in one or two quotes of its own before its closing three.
size_t string_end(std::string_view line, size_t at)
{
    const char quote = line[at];
    const size_t open = opening_length(line, at);
    for (size_t i = at + open; i < line.size(); ++i) {
        if (quote == '"' && line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] != quote)
            continue;
        if (open == 1)
            return i + 1;
        if (line.substr(i, 3) == std::string(3, quote)) {
            size_t end = i + 3;
            for (int extra = 0; extra < 2 && end < line.size() && line[end] == quote; ++extra)
                ++end;
            return end;
        }
    }
    return line.size();
}

// The parts of the dotted key that ends right before `eq` (spaces skipped), unquoted,
// last part first.
std::vector<std::string_view> key_before(std::string_view line, size_t eq)
{
    std::vector<std::string_view> parts;
    size_t end = eq;
    for (;;) {
        while (end > 0 && is_space(line[end - 1]))
            --end;
        if (end == 0)
            return parts;
        char last = line[end - 1];
        size_t begin = end;
        if (last == '"' || last == '\'') {
            size_t open = end >= 2 ? line.rfind(last, end - 2) : std::string_view::npos;
            if (open == std::string_view::npos)
                return parts;
            parts.push_back(line.substr(open + 1, end - 2 - open));
            begin = open;
        } else {
            while (begin > 0 && is_bare_key_char(line[begin - 1]))
                --begin;
            if (begin == end)
                return parts;
            parts.push_back(line.substr(begin, end - begin));
        }
        end = begin;
        while (end > 0 && is_space(line[end - 1]))
            --end;
        if (end == 0 || line[end - 1] != '.')
            return parts;
        --end;
    }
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
    size_t open = quoted ? opening_length(value, 0) : 0;
    std::string_view delimiter = value.substr(0, open);
    size_t to = quoted && value.size() >= 2 * open && value.ends_with(delimiter) ? value.size() - open : value.size();
    out.append(delimiter);
    for (size_t i = open; i < to; ++i)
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
    // Anywhere in the name: `mySecretValue` and `tokens_file` hide their values as much as
    // `llm_api_key` does; an error frame that hides too much loses nothing.
    constexpr std::array<std::string_view, 4> words{"key", "token", "secret", "password"};
    return std::ranges::any_of(words, [&](std::string_view w) { return k.find(w) != std::string::npos; });
}

// A dotted key is secret when any of its parts is: `env.GH` and `headers.Cookie`
// under a server as much as `llm_api_key`.
bool is_secret_path(const std::vector<std::string_view>& parts)
{
    return std::ranges::any_of(parts, [](std::string_view part) { return is_secret_key(part); });
}

bool is_args_key(const std::vector<std::string_view>& parts)
{
    return !parts.empty() && lower(parts.front()) == "args";
}

// The text of a quoted string (quotes off, escapes left as written).
std::string_view string_text(std::string_view quoted)
{
    if (quoted.empty())
        return quoted;
    size_t open = opening_length(quoted, 0);
    std::string_view delimiter = quoted.substr(0, open);
    size_t to = quoted.size() >= 2 * open && quoted.ends_with(delimiter) ? quoted.size() - open : quoted.size();
    return quoted.substr(open, to - open);
}

// Where the secret of one command-line argument starts (after "--token="), or npos.
// `pending` says the argument is the value of the flag before it, and is set for the next.
size_t secret_in_arg(std::string_view arg, bool& pending)
{
    if (pending) {
        pending = false;
        return 0;
    }
    if (!arg.starts_with('-'))
        return std::string_view::npos;
    size_t eq = arg.find('=');
    if (!names_secret(arg.substr(0, eq)))
        return std::string_view::npos;
    if (eq != std::string_view::npos)
        return eq + 1;
    pending = true;
    return std::string_view::npos;
}

// The strings of part of an args array with the values of secret flags masked; the rest
// as it stands.
void mask_args(std::string& out, std::string_view part, bool& pending)
{
    for (size_t i = 0; i < part.size();) {
        char c = part[i];
        if (c != '"' && c != '\'') {
            out += c;
            ++i;
            continue;
        }
        size_t end = string_end(part, i);
        std::string_view quoted = part.substr(i, end - i);
        std::string_view text = string_text(quoted);
        size_t secret = secret_in_arg(text, pending);
        if (secret == std::string_view::npos) {
            out.append(quoted);
        } else {
            size_t open = static_cast<size_t>(text.data() - quoted.data());
            out.append(quoted.substr(0, open + secret));
            mask_scalar(out, text.substr(secret));
            out.append(quoted.substr(open + text.size()));
        }
        i = end;
    }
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
    bool value_args = false;           // the value being read is a command's args
    bool flag_pending = false;         // the next argument is a secret flag's value
    bool table_secret = false;         // under an [x.env] or [x.headers] header
};

// The dotted parts of the table header "[a.b]" or "[[a.b]]" that starts at `at`, last
// part first; `end` is set to its closing bracket.
std::vector<std::string_view> header_parts(std::string_view line, size_t at, size_t& end)
{
    end = line.find(']', at);
    if (end == std::string_view::npos)
        end = line.size();
    size_t close = end;
    while (close > at && is_space(line[close - 1]))
        --close;
    return key_before(line, close);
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
            state.table_secret = is_secret_path(header_parts(line, first, end));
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
                size_t end = string_end(line, i);
                if (state.value_args && state.depth > 0)
                    secret_in_arg(string_text(line.substr(i, end - i)), state.flag_pending);
                i = end;
            }
            continue;
        }
        if (c == '=') {
            auto key = key_before(line, i);
            bool secret = state.table_secret || is_secret_path(key);
            // Inside a secret value everything stays secret.
            state.value_secret = state.depth > 0 ? state.value_secret || secret : secret;
            if (state.depth == 0) {
                state.value_args = is_args_key(key);
                state.flag_pending = false;
            }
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

bool names_secret(std::string_view name)
{
    std::string n = lower(name);
    constexpr std::array<std::string_view, 6> parts{"auth", "cookie", "token", "key", "secret", "password"};
    return std::ranges::any_of(parts, [&](std::string_view p) { return n.find(p) != std::string::npos; });
}

std::vector<std::string> mask_secret_args(const std::vector<std::string>& args,
                                          const std::function<std::string(std::string_view)>& mask)
{
    std::vector<std::string> out;
    bool pending = false;
    for (const auto& arg : args) {
        size_t secret = secret_in_arg(arg, pending);
        out.push_back(secret == std::string_view::npos ? arg : arg.substr(0, secret) + mask(arg.substr(secret)));
    }
    return out;
}

std::string mask_url_secrets(std::string_view text)
{
    std::string out(text);
    auto stars = [&](size_t from, size_t to) {
        std::string masked;
        for (size_t i = from; i < to; ++i)
            if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80)
                masked += '*';
        out.replace(from, to - from, masked);
        return masked.size();
    };
    for (size_t scheme = out.find("://"); scheme != std::string::npos; scheme = out.find("://", scheme + 3)) {
        size_t from = scheme + 3;
        size_t authority_end = out.find_first_of("/?#\"' \t", from);
        if (authority_end == std::string::npos)
            authority_end = out.size();
        size_t at = out.rfind('@', authority_end);
        size_t colon = out.find(':', from);
        if (at != std::string::npos && at >= from && colon != std::string::npos && colon < at)
            stars(colon + 1, at);

        // The query's parameters whose names hold a secret word: ?api_key=…&token=…
        size_t url_end = out.find_first_of("#\"' \t", from);
        if (url_end == std::string::npos)
            url_end = out.size();
        size_t query = out.find('?', from);
        if (query == std::string::npos || query >= url_end)
            continue;
        for (size_t param = query + 1; param < url_end;) {
            size_t end = out.find('&', param);
            if (end == std::string::npos || end > url_end)
                end = url_end;
            size_t eq = out.find('=', param);
            if (eq != std::string::npos && eq < end && names_secret(std::string_view(out).substr(param, eq - param))) {
                size_t kept = stars(eq + 1, end);
                url_end -= (end - eq - 1) - kept;
                end = eq + 1 + kept;
            }
            param = end + 1;
        }
    }
    return out;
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
            if (state.depth > 0 && state.value_args) {
                std::string out;
                mask_args(out, content, state.flag_pending);
                return mask_url_secrets(out);
            }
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
        if (c != '=')
            continue;
        auto key = key_before(line, i - 1);
        bool secret = is_secret_path(key);
        if (!secret && !is_args_key(key))
            continue;
        while (i < line.size() && is_space(line[i]))
            out += line[i++];
        size_t end = value_end(line, i);
        if (secret) {
            mask_value(out, line.substr(i, end - i));
        } else {
            bool pending = false;
            mask_args(out, line.substr(i, end - i), pending);
        }
        i = end;
    }
    return mask_url_secrets(out);
}

} // namespace tavrin::config
