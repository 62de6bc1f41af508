/*
 * Small choices the model-call code shares: which HTTP client and sleeper to use, how the POST is
 * built, and which statuses count as success or as worth another attempt.
 */
#include "llm/call.hpp"

#include "llm/http.hpp"

namespace tavrin::llm::detail {

Result<std::shared_ptr<net::HttpClient>> client_for(const CallOptions& options)
{
    if (options.client)
        return options.client;
    return llm_http_client();
}

Sleeper& sleeper_for(const CallOptions& options)
{
    // The reference borrows the caller's sleeper, which must outlive its use.
    return options.sleeper ? *options.sleeper : Sleeper::real();
}

net::HttpRequest chat_http_request(std::string url, std::string_view api_key, std::string body)
{
    net::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.emplace_back("Authorization", fmt::format("Bearer {}", api_key));
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
    return request;
}

bool is_success(int status)
{
    return status >= 200 && status <= 299;
}

bool is_retryable_status(int status)
{
    // 429 and 500-599 qualify; a 404 or a 401 does not.
    return status == 429 || (status >= 500 && status <= 599);
}

} // namespace tavrin::llm::detail
