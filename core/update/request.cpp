/*
 * Decides which URLs the updater may contact and turns HTTP client failures into the updater's own
 * wording. URLs are parsed by libcurl's URL API, and the scheme and host it reports are judged,
 * not the raw text. redirect_target resolves a Location value against the address it came from and
 * passes the result through check_url, so a redirect obeys the same rule as a first request.
 * Parsed handles live in unique_ptrs and nothing is kept between calls.
 */
#include "update/request.hpp"

#include <algorithm>
#include <memory>

#include <curl/curl.h>

#include "base/text.hpp"
#include "net/http_client.hpp"
#include "update/texts.hpp"

namespace tavrin::update {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part)
{
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value)
        return std::nullopt;
    // libcurl allocates the part, so it is copied and then released with curl_free.
    std::string out(value);
    curl_free(value);
    return out;
}

bool is_loopback_host(std::string_view host)
{
    std::string h = ascii_lower(host);
    // libcurl reports an IPv6 host with its brackets, hence "[::1]".
    if (h == "localhost" || h == "[::1]")
        return true;
    if (!h.starts_with("127."))
        return false;
    // A dotted quad, not a name that merely starts with 127.
    int dots = 0;
    for (char c : h) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

struct ParsedUrl {
    std::string scheme;
    std::string host;
};

std::optional<ParsedUrl> parse_url(std::string_view text)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    std::string owned(text);
    // With flags of 0 libcurl neither guesses nor adds a scheme, so "example.org/x" is refused.
    if (!url || owned.empty() || curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || !host)
        return std::nullopt;
    return ParsedUrl{*scheme, *host};
}

} // namespace

bool allows_loopback_http(std::string_view endpoint)
{
    auto url = parse_url(endpoint);
    return url && url->scheme == "http" && is_loopback_host(url->host);
}

Result<void> check_url(std::string_view text, std::string_view what, bool loopback_http)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return failf("{} `{}`: out of memory", what, text);
    std::string owned(text);
    if (owned.empty() || curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK)
        return failf("{} `{}`: not an absolute URL", what, text);
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty())
        return failf("{} `{}`: no host", what, text);
    if (*scheme == "https")
        return {};
    if (*scheme == "http" && is_loopback_host(*host) && loopback_http)
        return {};
    // Reached only when loopback_http is false, so the message can name the endpoint as the
    // reason.
    if (*scheme == "http" && is_loopback_host(*host))
        return failf("{} `{}`: plain http only where the update endpoint is a loopback host", what, text);
    if (*scheme == "http")
        return failf("{} `{}`: plain http only to a loopback host", what, text);
    return failf("{} `{}`: the scheme must be https", what, text);
}

std::chrono::milliseconds remaining(std::chrono::steady_clock::time_point deadline)
{
    // The cast truncates: 0.4 ms left becomes 0, and a passed deadline is negative. Both are
    // raised to 1 below, because 0 would lift the bound.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(1));
}

bool is_redirect(int status)
{
    // Other 3xx answers, such as 304, are not followed.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<std::string> redirect_target(std::string_view from, std::string_view location, bool loopback_http)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return fail(std::string(texts::redirect_unusable));
    std::string base(from);
    std::string next(trim_ascii_space(location));
    if (next.empty() || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, next.c_str(), 0) != CURLUE_OK)
        return failf("{} `{}`", texts::redirect_unusable, next);
    auto resolved = url_part(url.get(), CURLUPART_URL);
    if (!resolved)
        return failf("{} `{}`", texts::redirect_unusable, next);
    auto source = parse_url(from);
    // Judged per hop: once a chain has reached https, plain http is refused even if the endpoint
    // allowed it.
    const bool from_http = source && source->scheme == "http";
    TRY(check_url(*resolved, texts::redirect_unusable, loopback_http && from_http));
    return *resolved;
}

Error request_error(const Error& failure, std::string_view what)
{
    // The code is passed on unchanged in each case, so callers can still tell failures apart after
    // the rewording.
    switch (failure.code) {
    case net::failure::timeout:
        return Error(fmt::format("{}: {}", texts::request_timed_out, failure.message), failure.code);
    case net::failure::resolve:
        return Error(fmt::format("{}: {}", texts::dns_failed, failure.message), failure.code);
    case net::failure::connect:
        return Error(fmt::format("{}: {}", texts::connect_failed, failure.message), failure.code);
    default:
        return Error(fmt::format("{}: {}", what, failure.message), failure.code);
    }
}

} // namespace tavrin::update
