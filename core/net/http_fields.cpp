/*
 * Checks header names against the token alphabet and header values for control characters, byte by
 * byte.
 */
#include "net/http_fields.hpp"

namespace tavrin::net {

bool is_http_token(std::string_view text)
{
    if (text.empty())
        return false;
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  extra.find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

bool is_valid_header_value(std::string_view value)
{
    for (char c : value) {
        // Where char is signed, bytes from 0x80 up would be negative and look like control
        // characters; as unsigned they pass.
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

} // namespace tavrin::net
