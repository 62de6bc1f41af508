#pragma once
// The client of the hosted platform's REST API: a base URL, an optional bearer token and
// a fresh HTTP client. Built for one command or one background task and dropped after it;
// nothing is cached or retried.
//
// Every request goes through send(), which, in this order:
//   - fails with NotAuthenticated when there is no token (an empty token goes on);
//   - fails with "invalid token: failed to parse header value" when "Bearer {token}"
//     holds a control character other than tab;
//   - fails with "refusing to send the API token over plain http to {host}" when the URL
//     is plain http to a host that is not loopback;
//   - sends the request to api_base + path with "Authorization: Bearer {token}" and, with
//     a body, that body as JSON (keys in ascending byte order, "application/json").
// Nothing is sent when one of the first three fails. Redirects are followed (at most 10);
// one to another origin goes without the Authorization header. Bounds: connect 10 s,
// the whole request 60 s. A failed exchange is the HTTP client's own Error.
//
// Threads: any thread; a client holds no lock and may serve several calls at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "hosted/envelope.hpp"

namespace tavrin::net {
class HttpClient;
}

namespace tavrin::hosted {

enum class Method { get, post, put };

// What happens to the reply body: read whole (a body that breaks off fails the call), or
// read only for a status outside 200..299 (one that breaks off then counts as empty).
enum class ReplyBody { whole, only_on_failure };

struct PlatformReply {
    std::uint16_t status = 0;
    std::string body; // as text (ill-formed UTF-8 replaced)
};

class PlatformClient {
public:
    // The maker's site in one of its other spellings becomes the canonical base; any other
    // base loses surrounding white space and trailing "/". The token is kept as given.
    PlatformClient(std::string api_base, std::optional<std::string> api_token);

    [[nodiscard]] const std::string& api_base() const { return m_api_base; }
    [[nodiscard]] const std::optional<std::string>& api_token() const { return m_api_token; }

    // The authenticated request step (above). `path` starts with "/" and may carry a query
    // (see with_query in url_encode.hpp).
    Result<PlatformReply> send(Method method, std::string_view path, const Json* body = nullptr,
                               ReplyBody reply_body = ReplyBody::whole) const;

    // send(), then the data envelope read as T (envelope.hpp).
    template<class T>
    Result<T> get_data(std::string_view path) const
    {
        return read_reply<T>(send(Method::get, path));
    }
    template<class T>
    Result<T> post_data(std::string_view path, const Json& body) const
    {
        return read_reply<T>(send(Method::post, path, &body));
    }
    template<class T>
    Result<T> put_data(std::string_view path, const Json& body) const
    {
        return read_reply<T>(send(Method::put, path, &body));
    }

private:
    template<class T>
    static Result<T> read_reply(Result<PlatformReply> reply)
    {
        if (!reply)
            return std::unexpected(std::move(reply.error()));
        return parse_data_envelope<T>(reply->status, reply->body);
    }

    std::string m_api_base;
    std::optional<std::string> m_api_token;
    std::shared_ptr<net::HttpClient> m_http;
    std::optional<Error> m_http_error; // why m_http could not be made
};

// The base a PlatformClient keeps for `api_base` (see the constructor).
std::string normalize_platform_base(std::string_view api_base);

} // namespace tavrin::hosted
