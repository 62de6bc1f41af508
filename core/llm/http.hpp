#pragma once
// The HTTP client shared by every model call, and the user-facing texts for failed calls.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/http_client.hpp"

namespace tavrin::llm {

// The process-wide client (connect time-out 15 s, no overall time-out), built on first
// use under a one-time initialisation; any thread. A failed build fails with
// "http client build" and is tried again by the next caller.
Result<std::shared_ptr<net::HttpClient>> llm_http_client();

// Whether a failure status came after the automatic retries, or from a single request.
enum class Retried { no, yes };

// The text for a response with an error status: the status's template with the first
// 60 characters of the trimmed body appended. Only a retried 429 or 5xx says it was.
std::string http_status_message(std::uint16_t status, std::string_view body, Retried retried = Retried::yes);

// The first 60 characters of `body`, trimmed, broken sequences replaced.
std::string body_excerpt(std::string_view body);

// The text for a request that got no response (an Error from net::HttpClient).
std::string send_error_message(const Error& failure);

// Whether a send failure is one the callers retry (time-out, connect, send).
bool is_retryable_send_failure(const Error& failure);

} // namespace tavrin::llm
