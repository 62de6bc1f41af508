#include "page/pack/page_scripts.hpp"

#include <cctype>

#include "page/pack/digest.hpp"

namespace tavrin::shell {

namespace {

char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether `html` at `at` holds `word` (lower case) in any letter case.
bool starts_with_nocase(std::string_view html, size_t at, std::string_view word)
{
    if (html.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lower(html[at + i]) != word[i])
            return false;
    return true;
}

// A tag name ends at white space, "/" or ">" (or the end of the text).
bool name_ends_at(std::string_view html, size_t at)
{
    return at >= html.size() || is_space(html[at]) || html[at] == '/' || html[at] == '>';
}

struct OpenTag {
    size_t end = std::string_view::npos; // one past the ">"
    bool has_src = false;
};

// Reads the attributes of a start tag from `at` (just after its name) to its ">".
OpenTag read_attributes(std::string_view html, size_t at)
{
    OpenTag tag;
    while (at < html.size()) {
        char c = html[at];
        if (c == '>') {
            tag.end = at + 1;
            return tag;
        }
        if (is_space(c) || c == '/') {
            ++at;
            continue;
        }
        size_t name_start = at;
        while (at < html.size() && !is_space(html[at]) && html[at] != '/' && html[at] != '>' && html[at] != '=')
            ++at;
        std::string name;
        for (size_t i = name_start; i < at; ++i)
            name.push_back(lower(html[i]));
        if (at == name_start) // a stray "=": part of no name
            ++at;
        if (name == "src")
            tag.has_src = true;
        while (at < html.size() && is_space(html[at]))
            ++at;
        if (at < html.size() && html[at] == '=') {
            ++at;
            while (at < html.size() && is_space(html[at]))
                ++at;
            if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
                size_t close = html.find(html[at], at + 1);
                at = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                while (at < html.size() && !is_space(html[at]) && html[at] != '>')
                    ++at;
            }
        }
    }
    return tag;
}

// The start of the "</script" that ends a script's text from `at`, or npos.
size_t script_end(std::string_view html, size_t at)
{
    while ((at = html.find('<', at)) != std::string_view::npos) {
        if (starts_with_nocase(html, at, "</script") && name_ends_at(html, at + 8))
            return at;
        ++at;
    }
    return std::string_view::npos;
}

std::string normalise_line_breaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace

std::vector<std::string> inline_scripts(std::string_view html)
{
    std::vector<std::string> scripts;
    size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        if (html.compare(at, 4, "<!--") == 0) {
            size_t close = html.find("-->", at + 4);
            if (close == std::string_view::npos)
                break;
            at = close + 3;
            continue;
        }
        if (!(starts_with_nocase(html, at, "<script") && name_ends_at(html, at + 7))) {
            ++at;
            continue;
        }
        OpenTag tag = read_attributes(html, at + 7);
        if (tag.end == std::string_view::npos)
            break;
        size_t end = script_end(html, tag.end);
        if (end == std::string_view::npos)
            break; // an unterminated script runs to the end; the browser would refuse it anyway
        if (!tag.has_src)
            scripts.emplace_back(html.substr(tag.end, end - tag.end));
        at = end + 8;
    }
    return scripts;
}

std::string script_hash_source(std::string_view script)
{
    std::string text = normalise_line_breaks(script);
    const Sha256 digest = sha256(text);
    return "'sha256-" + base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) + "'";
}

} // namespace tavrin::shell
