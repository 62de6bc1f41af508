#pragma once
// What a URL names, read the way the HTTP client reads it (so a check made here holds
// for the request that follows), and whether a host is this machine's loopback.
// Pure functions; any thread.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavrin::net {

struct UrlOrigin {
    std::string scheme; // lower case
    std::string host;   // as written in the URL, IPv6 without its brackets
    int port = 0;       // the scheme's default port when the URL gives none
};

// Fails with the URL parser's message when the text is no URL. A URL without a scheme
// gets the one the HTTP client would guess for it (mostly "http").
Result<UrlOrigin> url_origin(std::string_view url);

// `reference` (a Location header: absolute, or relative to `base`) as an absolute URL.
Result<std::string> resolve_url(std::string_view base, std::string_view reference);

// Same scheme, host (ASCII case ignored) and port, with default ports filled in.
bool same_origin(const UrlOrigin& a, const UrlOrigin& b);

// "localhost", an IPv4 address in 127.0.0.0/8, "::1" or an IPv4-mapped loopback address
// (ASCII case ignored). Other spellings and names count as not loopback.
bool is_loopback_host(std::string_view host);

} // namespace tavrin::net
