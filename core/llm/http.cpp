/*
 * Holds the shared HTTP client and turns failed calls into the texts a user sees. Two kinds of
 * failure are kept apart: a response with an error status is worded from its code and the start of
 * its body, while a request without a response is worded from the transport's failure code. Retry
 * loops ask the predicate here whether such a failure is worth another attempt.
 */
#include "llm/http.hpp"

#include <mutex>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "llm/texts.hpp"

namespace tavrin::llm {

namespace {

constexpr size_t excerpt_chars = 60;

std::string fill(std::string_view templ, std::uint16_t status, std::string_view excerpt)
{
    return fmt::format(fmt::runtime(templ), status, excerpt);
}

} // namespace

Result<std::shared_ptr<net::HttpClient>> llm_http_client()
{
    static std::mutex mutex;
    static std::shared_ptr<net::HttpClient> client;
    // The lock is held through the build, so callers arriving together wait for one client.
    // `client` is set only on success, which is what lets a later call try again.
    std::lock_guard lock(mutex);
    if (!client) {
        auto built = net::HttpClient::create(net::ClientSettings{.connect_timeout = std::chrono::seconds(15)});
        if (!built)
            return fail(std::string(texts::client_build));
        client = std::move(*built);
    }
    return client;
}

std::string body_excerpt(std::string_view body)
{
    std::string text = utf8::is_valid(body) ? std::string(body) : utf8::lossy(body);
    // Trimming comes before the cut so that leading blanks do not use up the 60 characters. The
    // result is a copy because the views point into the local `text`.
    return std::string(utf8::cut_chars(utf8::trim_white_space(text), excerpt_chars));
}

std::string http_status_message(std::uint16_t status, std::string_view body, Retried retried)
{
    std::string excerpt = body_excerpt(body);
    const bool once = retried == Retried::no;
    std::string_view templ = texts::status_other;
    if (status == 400)
        templ = texts::status_400;
    else if (status == 401 || status == 403)
        templ = texts::status_401_403;
    else if (status == 404)
        templ = texts::status_404;
    else if (status == 429)
        templ = once ? texts::status_429_once : texts::status_429;
    else if (status >= 500 && status <= 599)
        templ = once ? texts::status_5xx_once : texts::status_5xx;
    return fill(templ, status, excerpt);
}

std::string send_error_message(const Error& failure)
{
    switch (failure.code) {
    case net::failure::timeout:
        return std::string(texts::send_timeout);
    case net::failure::resolve:
    case net::failure::connect:
        return std::string(texts::send_connect);
    case net::failure::send:
        return fmt::format(fmt::runtime(texts::send_failed), failure.message);
    default:
        return fmt::format(fmt::runtime(texts::send_other), failure.message);
    }
}

bool is_retryable_send_failure(const Error& failure)
{
    // failure::body is left out: by then a response had begun.
    return failure.code == net::failure::timeout || failure.code == net::failure::connect ||
           failure.code == net::failure::resolve || failure.code == net::failure::send;
}

} // namespace tavrin::llm
