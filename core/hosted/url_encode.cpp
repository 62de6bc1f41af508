/*
 * Makes text fit for use in request URLs, as a single path segment or as a query string.
 * url_encode escapes byte by byte and with_query builds on it; path_segment adds a check that
 * refuses ids which would act as "." or ".." in a path, even when they are percent-encoded several
 * times over.
 */
#include "hosted/url_encode.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "hosted/texts.hpp"

namespace tavrin::hosted {

namespace {

// Plain ASCII ranges keep the answer independent of the locale. These are the unreserved
// characters of RFC 3986.
bool passes(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two more characters and both must be hex digits: "%41" gives 4 * 16 + 1
        // = 65, "A", while "%4" or "%zz" is copied as it stands.
        int high = i + 2 < text.size() && text[i] == '%' ? hex_digit_value(text[i + 1]) : -1;
        int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Whether a part of `text` between slashes (either kind) is "." or "..".
bool has_dot_segment(std::string_view text)
{
    // Only whole parts count: "a/../b" is caught, "a..b" is not. Empty parts, as in "a//b", pass.
    size_t from = 0;
    for (;;) {
        size_t end = text.find_first_of("/\\", from);
        std::string_view part = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        if (part == "." || part == "..")
            return true;
        if (end == std::string_view::npos)
            return false;
        from = end + 1;
    }
}

} // namespace

Result<std::string> path_segment(std::string_view id)
{
    // The decoded copy serves the check alone. "%252E" turns into "%2E", then ".", and is refused
    // in the third round.
    std::string decoded(id);
    // Each round only shortens the text, so this ends.
    for (;;) {
        if (has_dot_segment(decoded))
            return fail(fmt::format(fmt::runtime(texts::dot_segment_id), id));
        std::string next = percent_decode(decoded);
        if (next == decoded)
            break;
        decoded = std::move(next);
    }
    // Encodes the id as given, not the decoded text, so "%41" is sent as "%2541" and the receiver
    // decodes it back to the same id.
    return url_encode(id);
}

std::string url_encode(std::string_view text)
{
    // A bare dot segment would move the request elsewhere once the path is normalised.
    if (text == ".")
        return "%2E";
    if (text == "..")
        return "%2E%2E";
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Without the cast, a byte above 0x7F could be negative where char is signed and would
        // index outside hex. "é" in UTF-8 is C3 A9 and becomes "%C3%A9".
        auto c = static_cast<unsigned char>(ch);
        if (passes(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out += "%20";
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xf]);
        }
    }
    return out;
}

// The first pair gets "?" and later ones "&", so path must not carry a query of its own. An empty
// query returns the path unchanged.
std::string with_query(std::string_view path, const Query& query)
{
    std::string out(path);
    char separator = '?';
    for (const auto& [key, value] : query) {
        out.push_back(separator);
        out += url_encode(key);
        out.push_back('=');
        out += url_encode(value);
        separator = '&';
    }
    return out;
}

} // namespace tavrin::hosted
