#pragma once
// What a header must be before it is sent: checked wherever headers from settings or
// from the model are put on a request.

#include <string_view>

namespace tavrin::net {

// An RFC 9110 token (letters, digits and !#$%&'*+-.^_`|~), the form of a header name.
bool is_http_token(std::string_view text);

// A header value may not hold control characters but tab (CR/LF would split the header).
bool is_valid_header_value(std::string_view value);

} // namespace tavrin::net
