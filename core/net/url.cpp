/*
 * Uses libcurl's URL parser to extract origins and resolve references, and recognises loopback
 * hosts from their address bytes. url_origin lower-cases the scheme, which is why same_origin can
 * compare schemes exactly and needs to ignore case only for hosts. Parse failures carry curl's own
 * message.
 */
#include "net/url.hpp"

#include <memory>

#include <arpa/inet.h>
#include <curl/curl.h>

#include "base/text.hpp"

namespace tavrin::net {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Frees text allocated by curl_url_get on every return path; curl_free accepts null.
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

Result<std::string> part(CURLU* url, CURLUPart which, unsigned flags)
{
    CurlText out;
    CURLUcode rc = curl_url_get(url, which, &out.text, flags);
    if (rc != CURLUE_OK)
        return fail(curl_url_strerror(rc));
    return std::string(out.text ? out.text : "");
}

} // namespace

Result<UrlOrigin> url_origin(std::string_view url)
{
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle)
        return fail("out of memory parsing a URL");
    std::string text(url);
    // The flags admit a URL without a scheme ("example.com" parses as http) and schemes curl
    // cannot transfer.
    CURLUcode rc =
        curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK)
        return fail(curl_url_strerror(rc));
    UrlOrigin origin;
    origin.scheme = ascii_lower(TRY(part(handle.get(), CURLUPART_SCHEME, 0)));
    origin.host = TRY(part(handle.get(), CURLUPART_HOST, 0));
    if (origin.host.starts_with('[') && origin.host.ends_with(']'))
        origin.host = origin.host.substr(1, origin.host.size() - 2);
    auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (port)
        origin.port = std::atoi(port->c_str());
    return origin;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference)
{
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle)
        return fail("out of memory parsing a URL");
    std::string text(base);
    CURLUcode rc =
        curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK)
        return fail(curl_url_strerror(rc));
    // Set onto a handle that holds a URL, a relative reference is resolved against it.
    text.assign(reference);
    rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK)
        return fail(curl_url_strerror(rc));
    return part(handle.get(), CURLUPART_URL, 0);
}

bool same_origin(const UrlOrigin& a, const UrlOrigin& b)
{
    return a.scheme == b.scheme && iequals_ascii(a.host, b.host) && a.port == b.port;
}

bool is_loopback_host(std::string_view host)
{
    if (iequals_ascii(host, "localhost"))
        return true;
    std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

} // namespace tavrin::net
