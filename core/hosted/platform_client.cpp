/*
 * Carries out authenticated requests to the platform. The constructor settles the base URL and
 * tries to create the HTTP client; send runs its refusals first, then builds the request and
 * gathers the reply in a Collect sink. Sending changes no member, and the sink is local to each
 * call.
 */
#include "hosted/platform_client.hpp"

#include <chrono>

#include "base/utf8.hpp"
#include "config/site.hpp"
#include "config/text.hpp"
#include "hosted/platform_error.hpp"
#include "hosted/texts.hpp"
#include "net/http_client.hpp"
#include "net/http_fields.hpp"
#include "net/url.hpp"

namespace tavrin::hosted {

namespace {

constexpr std::chrono::seconds connect_bound{10};
constexpr std::chrono::seconds request_bound{60};
constexpr int max_redirects = 10;

const char* method_name(Method method)
{
    switch (method) {
    case Method::get:
        return "GET";
    case Method::post:
        return "POST";
    case Method::put:
        return "PUT";
    }
    // Reached only for a value outside the enum.
    return "GET";
}

// Receives one reply: the head fixes the status and whether the body is wanted, so it has to
// arrive before the data. The mode must be known by then, hence the constructor argument.
class Collect final : public net::ResponseSink {
public:
    explicit Collect(ReplyBody mode) : m_mode(mode) {}

    void on_head(const net::ResponseHead& head) override
    {
        status = static_cast<std::uint16_t>(head.status);
        has_head = true;
        skip = m_mode == ReplyBody::only_on_failure && head.status >= 200 && head.status <= 299;
    }
    bool on_data(std::string_view chunk) override
    {
        // Returning false ends the transfer early. Should perform report that as an error, send
        // still accepts the reply, since the head has arrived and the mode is only_on_failure.
        if (skip)
            return false;
        body.append(chunk);
        return true;
    }

    std::uint16_t status = 0;
    bool has_head = false;
    bool skip = false;
    std::string body;

private:
    ReplyBody m_mode;
};

// Plain http carries the token in the clear: only to this machine.
std::optional<Error> refuse_plain_http(const std::string& url)
{
    auto origin = net::url_origin(url);
    if (!origin) // not a URL: the HTTP client refuses it with its own message
        return std::nullopt;
    if (origin->scheme == "http" && !net::is_loopback_host(origin->host))
        return Error(fmt::format(fmt::runtime(texts::plain_http_token), origin->host));
    return std::nullopt;
}

} // namespace

std::string normalize_platform_base(std::string_view api_base)
{
    if (auto canonical = config::canonical_platform_base(api_base))
        return *canonical;
    // Trailing slashes must go because paths start with "/" and send simply joins the two.
    return std::string(config::trim_and_strip_slashes(api_base));
}

PlatformClient::PlatformClient(std::string api_base, std::optional<std::string> api_token)
    : m_api_base(normalize_platform_base(api_base)), m_api_token(std::move(api_token))
{
    // A constructor cannot return a Result, so a failure is stored instead. Either m_http or
    // m_http_error ends up set, and send relies on this when it dereferences the error.
    auto http = net::HttpClient::create(net::ClientSettings{.connect_timeout = connect_bound});
    if (http)
        m_http = std::move(*http);
    else
        m_http_error = std::move(http.error());
}

Result<PlatformReply> PlatformClient::send(Method method, std::string_view path, const Json* body,
                                           ReplyBody reply_body) const
{
    if (!m_api_token)
        return std::unexpected(PlatformError::not_authenticated().to_error());
    std::string url = m_api_base + std::string(path);
    std::string authorization = "Bearer " + *m_api_token;
    if (!net::is_valid_header_value(authorization))
        return failf(fmt::runtime(texts::invalid_token), texts::bad_header_value);
    if (auto refusal = refuse_plain_http(url))
        return fail(std::move(*refusal));
    if (!m_http)
        return fail(*m_http_error);

    net::HttpRequest request;
    request.method = method_name(method);
    // The URL is moved only now, after the plain http check has read it.
    request.url = std::move(url);
    request.headers.emplace_back("Authorization", std::move(authorization));
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = dump_json(sorted_keys(*body));
    }
    request.timeout = request_bound;
    request.max_redirects = max_redirects;

    Collect collect(reply_body);
    auto done = m_http->perform(request, collect);
    if (!done) {
        // Without a head there is no status to report, and in whole mode a partial body is
        // useless, so both fail. Otherwise the status stands: a 500 whose body breaks off is
        // returned as 500 with empty text.
        if (!collect.has_head || reply_body == ReplyBody::whole)
            return fail(std::move(done.error()));
        collect.body.clear(); // an unreadable failure body counts as empty
    }
    PlatformReply reply;
    reply.status = collect.status;
    // Valid text is moved out uncopied; only ill-formed text pays for a conversion.
    reply.body = utf8::is_valid(collect.body) ? std::move(collect.body) : utf8::lossy(collect.body);
    return reply;
}

} // namespace tavrin::hosted
