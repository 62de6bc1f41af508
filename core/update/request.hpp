#pragma once
// What the manifest request and the package download share: the URL rule and the
// wording of a failed request. Pure; any thread.

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavrin::update {

// Whether plain http (to a loopback host) may be used on the way from `endpoint`: only
// when the configured endpoint is itself http to a loopback host. From an https
// endpoint no request ever moves to plain http.
bool allows_loopback_http(std::string_view endpoint);

// https to any host, or, with `loopback_http`, http to a loopback host (127.0.0.0/8,
// localhost, [::1]). `what` starts the message of a refusal.
Result<void> check_url(std::string_view url, std::string_view what, bool loopback_http = true);

// How many redirects a manifest or package request follows.
inline constexpr int max_redirects = 5;

// Whether a response with this status and Location header is a redirect to follow.
bool is_redirect(int status);

// The next address of a redirect from `from` to `location` (relative or absolute),
// checked by check_url: https, or http to a loopback host when `loopback_http` allows
// it and `from` is itself plain http (an https hop never moves to http).
Result<std::string> redirect_target(std::string_view from, std::string_view location, bool loopback_http);

// The time left until `deadline`, at least 1 ms (a request bound of 0 means none).
std::chrono::milliseconds remaining(std::chrono::steady_clock::time_point deadline);

// The updater's text for a failed request of the HTTP client: time-outs say "timed
// out", failures to resolve "dns", failures to connect "connect"; others start with
// `what`.
Error request_error(const Error& failure, std::string_view what);

} // namespace tavrin::update
