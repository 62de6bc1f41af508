#pragma once
// The hosted platform client's own failures. Every platform call answers an Error whose
// message is the text the commands show; these three kinds carry a code of their own so a
// caller can tell them apart. A failed exchange (no connection, TLS, unreadable body) is
// not one of them: it comes up as the HTTP client's Error, text and code unchanged.

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace tavrin::hosted {

namespace failure {
inline constexpr int not_authenticated = 2101;
inline constexpr int api_error = 2102;
inline constexpr int request_failed = 2103;
} // namespace failure

struct PlatformError {
    enum class Kind { NotAuthenticated, ApiError, RequestFailed };

    Kind kind = Kind::NotAuthenticated;
    std::uint16_t status = 0; // ApiError: the HTTP status
    std::string body;         // ApiError: the whole reply body
    std::string cause;        // RequestFailed: the HTTP client's text

    static PlatformError not_authenticated();
    static PlatformError api(std::uint16_t status, std::string body);
    static PlatformError request_failed(std::string cause);

    // "not authenticated — run `tavrin login` first", "API error 401: {body}", "request failed: {cause}".
    [[nodiscard]] std::string display() const;
    // "NotAuthenticated", "ApiError { status: 401, body: \"...\" }", "RequestFailed(\"...\")".
    [[nodiscard]] std::string debug() const;
    // An Error with display() as its message and the kind's code.
    [[nodiscard]] Error to_error() const;

    bool operator==(const PlatformError&) const = default;
};

} // namespace tavrin::hosted
