/*
 * Sends one non-streaming chat request and returns the trimmed text of the first choice. Each
 * attempt runs through a sink that stores head and body, then the status decides: a success leaves
 * the loop to be parsed, a transient failure leaves its text behind for the next round, and
 * anything else returns at once. Only sending is repeated; once a success has left the loop, a
 * malformed or empty body is final. Cancellation, during a request or a wait, comes back under its
 * own error code.
 */
#include "llm/complete.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "llm/chat_request.hpp"
#include "llm/http.hpp"
#include "llm/texts.hpp"

namespace tavrin::llm {

namespace {

constexpr std::string_view log_target = "tavrin::llm";
constexpr std::uint32_t max_attempts = 3;

struct Answer {
    net::ResponseHead head;
    std::string body;
    std::optional<Error> body_error;
    bool over_cap = false; // the body went past max_completion_body_bytes
};

// The whole exchange like HttpClient::fetch, but the body is read only up to the cap:
// a peer that never stops sending cannot make this process collect without bound.
Result<Answer> fetch_capped(net::HttpClient& client, const net::HttpRequest& request, std::stop_token stop)
{
    struct Collect final : net::ResponseSink {
        Answer answer;
        bool has_head = false;
        void on_head(const net::ResponseHead& head) override
        {
            answer.head = head;
            has_head = true;
        }
        bool on_data(std::string_view chunk) override
        {
            // The body never grows past the cap, so this subtraction cannot wrap. A chunk that
            // fits exactly is accepted; only a further byte sets over_cap.
            std::size_t room = max_completion_body_bytes - answer.body.size();
            if (chunk.size() > room) {
                answer.body.append(chunk.substr(0, room));
                answer.over_cap = true;
                return false; // ends the transfer; perform reports success
            }
            answer.body.append(chunk);
            return true;
        }
    } collect;
    auto done = client.perform(request, collect, stop);
    if (!done) {
        // An error after the head is kept beside the partial answer only when it is a body
        // failure, so that the status can still be judged. Other failures, cancellation included,
        // discard what was collected.
        if (done.error().code != net::failure::body || !collect.has_head)
            return fail(done.error());
        collect.answer.body_error = done.error();
    }
    return std::move(collect.answer);
}

std::string body_text(const Answer& response)
{
    // A body that broke off counts as empty.
    if (response.body_error)
        return {};
    // Invalid UTF-8 is repaired here because the text goes on into the JSON parser and the error
    // messages.
    return utf8::is_valid(response.body) ? response.body : utf8::lossy(response.body);
}

// The string at /choices/0/message/content, else "".
std::string_view first_choice_content(const Json& answer)
{
    if (!answer.is_object())
        return {};
    auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array() || choices->empty())
        return {};
    const Json& first = (*choices)[0];
    if (!first.is_object())
        return {};
    auto message = first.find("message");
    if (message == first.end() || !message->is_object())
        return {};
    auto content = message->find("content");
    if (content == message->end() || !content->is_string())
        return {};
    // The view points into the parsed document, so it is valid only while `answer` lives.
    return content->get_ref<const std::string&>();
}

} // namespace

Result<std::string> complete_chat(const ModelEndpoint& endpoint, const std::vector<ChatMessage>& messages,
                                  std::uint64_t max_tokens, const CallOptions& options)
{
    auto log = log::get(log_target);
    const std::string url = chat_completions_url(endpoint.api_base);
    ChatRequest request{
        .model = request_model_for(endpoint.model),
        .messages = messages,
        .stream = false,
        .max_tokens = max_tokens,
        .tools = nullptr,
        .thinking = thinking_config_for(endpoint.api_base, endpoint.model),
    };
    auto client = TRY(detail::client_for(options));
    Sleeper& sleeper = detail::sleeper_for(options);

    std::optional<Answer> answer;
    std::string last_error;
    for (std::uint32_t attempt = 0; attempt < max_attempts && !answer; ++attempt) {
        if (attempt > 0) {
            log->warn("complete_chat retrying after transient error attempt={}", attempt);
            if (!sleeper.sleep_for(std::chrono::seconds(attempt), options.stop))
                return fail("cancelled", error_code::cancelled);
        }
        auto http = detail::chat_http_request(url, endpoint.api_key, chat_request_json(request));
        http.timeout = options.attempt_timeout;
        auto response = fetch_capped(*client, http, options.stop);
        if (!response) {
            // Cancellation is tested first: is_retryable_send_failure does not list it, so it
            // would otherwise be returned as an ordinary send error and lose its code.
            if (response.error().code == net::failure::cancelled)
                return fail("cancelled", error_code::cancelled);
            if (!is_retryable_send_failure(response.error()))
                return fail(send_error_message(response.error()));
            last_error = send_error_message(response.error());
            continue;
        }
        const int status = response->head.status;
        if (detail::is_success(status)) {
            // The cap matters only for a success, whose JSON would be cut; an error answer needs
            // just an excerpt. The shift turns bytes into MiB: 16777216 >> 20 is 16.
            if (response->over_cap)
                return fail(fmt::format(fmt::runtime(texts::completion_too_large), max_completion_body_bytes >> 20));
            answer = std::move(*response);
            break;
        }
        // The clamp keeps the cast from wrapping: a status of 70000 would turn into 4464, but is
        // reported as 65535.
        std::string message =
            http_status_message(static_cast<std::uint16_t>(std::clamp(status, 0, 65535)), body_text(*response));
        if (!detail::is_retryable_status(status))
            return fail(std::move(message));
        last_error = std::move(message);
    }
    if (!answer)
        return fail(std::move(last_error));

    // A success whose body broke off gives an empty string here and fails as invalid JSON, without
    // another attempt.
    std::string body = body_text(*answer);
    auto parsed = parse_json(body);
    if (!parsed)
        return fail(fmt::format(fmt::runtime(texts::invalid_completion_json), parsed.error().message, body));
    std::string_view content = first_choice_content(*parsed);
    std::string_view trimmed = utf8::trim_white_space(content);
    if (trimmed.empty())
        return fail(std::string(texts::empty_completion));
    return std::string(trimmed);
}

} // namespace tavrin::llm
