#pragma once
// What every model call is given besides its conversation.

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "base/clock.hpp"
#include "net/http_client.hpp"

namespace tavrin::llm {

// The run's model settings. The key is a secret: never logged.
struct ModelEndpoint {
    std::string api_base;
    std::string model; // as configured, before the alias rule
    std::string api_key;
};

// Seams and bounds of one call; the defaults are the real ones.
struct CallOptions {
    Sleeper* sleeper = nullptr;                       // waits between attempts; null: real time
    std::shared_ptr<net::HttpClient> client;          // null: llm_http_client()
    std::stop_token stop;                             // stops the call (the task is dropped)
    std::chrono::milliseconds attempt_timeout{45000}; // one non-streaming attempt
    // A streamed answer that sends no byte for this long is ended with its own error;
    // providers send keep-alive lines far more often.
    std::chrono::seconds stream_silence{300};
};

} // namespace tavrin::llm

namespace tavrin::llm::detail {

// The shared client unless the options bring their own.
Result<std::shared_ptr<net::HttpClient>> client_for(const CallOptions& options);
Sleeper& sleeper_for(const CallOptions& options);

// POST `body` to `url` with the bearer key and a JSON content type.
net::HttpRequest chat_http_request(std::string url, std::string_view api_key, std::string body);

bool is_success(int status);
bool is_retryable_status(int status);

} // namespace tavrin::llm::detail
