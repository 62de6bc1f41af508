#include "hosted/url_encode.hpp"

namespace tavrin::hosted {

namespace {

bool passes(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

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
