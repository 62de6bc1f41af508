/*
 * Builds the three kinds of platform failure and renders them as user text, as a debug form, or as
 * a general Error. The factories fill only the members of their kind and leave the others at their
 * defaults, so two failures of one kind with the same details compare equal.
 */
#include "hosted/platform_error.hpp"

#include "base/json.hpp"
#include "hosted/texts.hpp"

namespace tavrin::hosted {

PlatformError PlatformError::not_authenticated()
{
    return PlatformError{};
}

PlatformError PlatformError::api(std::uint16_t status, std::string body)
{
    return PlatformError{.kind = Kind::ApiError, .status = status, .body = std::move(body)};
}

PlatformError PlatformError::request_failed(std::string cause)
{
    return PlatformError{.kind = Kind::RequestFailed, .cause = std::move(cause)};
}

std::string PlatformError::display() const
{
    switch (kind) {
    case Kind::NotAuthenticated:
        return std::string(texts::not_authenticated);
    case Kind::ApiError:
        return fmt::format(fmt::runtime(texts::api_error), status, body);
    case Kind::RequestFailed:
        return fmt::format(fmt::runtime(texts::request_failed), cause);
    }
    // Reached only if kind holds a value outside the enum.
    return {};
}

std::string PlatformError::debug() const
{
    switch (kind) {
    case Kind::NotAuthenticated:
        return "NotAuthenticated";
    case Kind::ApiError:
        // Doubled braces print as single ones. Dumping the body as JSON quotes and escapes it, so
        // quotation marks or line breaks in a reply stay inside the field.
        return fmt::format("ApiError {{ status: {}, body: {} }}", status, dump_json(Json(body)));
    case Kind::RequestFailed:
        return fmt::format("RequestFailed({})", dump_json(Json(cause)));
    }
    return {};
}

Error PlatformError::to_error() const
{
    int code = kind == Kind::NotAuthenticated ? failure::not_authenticated
               : kind == Kind::ApiError       ? failure::api_error
                                              : failure::request_failed;
    return Error(display(), code);
}

} // namespace tavrin::hosted
