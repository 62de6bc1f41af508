#pragma once
// The browser sign-in's loopback callback, apart from the socket: what one read of a
// request asks for, how the listener answers it, and the response text it writes.
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::app {

// The two values of the callback's query.
struct CallbackParams {
    std::optional<std::string> token;
    std::optional<std::string> state;

    bool operator==(const CallbackParams&) const = default;
};

// A query value with "%XX" (either case) decoded; any other "%" and every "+" stay as
// they are. When the decoded bytes are not UTF-8 the value is kept as it was sent.
std::string decode_query_value(std::string_view value);

// The "token" and "state" of a query ("a=1&b=2"): pieces without "=" are skipped, keys
// are compared undecoded, a later key replaces an earlier one.
CallbackParams parse_callback_query(std::string_view query);

// The query of a request for the callback path: the first line must start with "GET "
// and its target (the first run of non-white-space after it) with "/callback"; the query
// is what follows the target's first "?" (empty without one). Nothing for anything else.
std::optional<std::string> callback_query(std::string_view request_text);

// How the listener answers one request that was read (as UTF-8, bad sequences replaced).
struct CallbackVerdict {
    std::uint16_t status = 404;
    std::string_view body;
    std::optional<std::string> token; // set only for the request that completes the sign-in

    bool operator==(const CallbackVerdict&) const = default;
};

// 404 for anything but a GET of the callback path, 400 for a missing or other state,
// 400 for a token that is missing, under 11 bytes or without the platform's prefix, and
// 200 with the token otherwise. `state` is compared byte for byte.
CallbackVerdict judge_callback(std::string_view request_text, std::string_view state);

// "OK", "Bad Request", "Not Found", "Request Timeout"; "Error" for any other status.
std::string_view reason_phrase(std::uint16_t status);

// The whole response: status line, the three headers (length in bytes of `body`) and body.
std::string callback_response(std::uint16_t status, std::string_view body);

} // namespace tavrin::app
