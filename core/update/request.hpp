#pragma once
// What the manifest request and the package download share: the URL rule and the
// wording of a failed request. Pure; any thread.

#include <string_view>

#include "base/error.hpp"

namespace tavrin::update {

// https to any host, or http to a loopback host (127.0.0.0/8, localhost, [::1]).
// `what` starts the message of a refusal.
Result<void> check_url(std::string_view url, std::string_view what);

// The updater's text for a failed request of the HTTP client: time-outs say "timed
// out", failures to resolve "dns", failures to connect "connect"; others start with
// `what`.
Error request_error(const Error& failure, std::string_view what);

} // namespace tavrin::update
