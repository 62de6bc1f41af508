/*
 * Runs a streaming chat request and passes its events to the receiver as the body arrives. Each
 * attempt gets a fresh sink, which sends a success body through the parser and collects the body
 * of an error status; when the transfer ends, stream_chat reads the outcome from the sink. Another
 * attempt is made only if no head came or the status was a retryable error, cases in which no
 * event has been sent yet. Cancellation shows only in the result, while other failures are sent as
 * an Error event too.
 */
#include "llm/stream.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/log.hpp"
#include "llm/chat_request.hpp"
#include "llm/chat_stream.hpp"
#include "llm/http.hpp"
#include "llm/texts.hpp"

namespace tavrin::llm {

namespace {

constexpr std::string_view log_target = "tavrin::llm";
constexpr std::uint32_t max_attempts = 3;
// Only the start of an error body reaches the user; the rest is not kept.
constexpr size_t error_body_cap = 64 * 1024;

// Receives one attempt's response: a 2xx body goes through the stream parser, any
// other body is collected for the failure text. The events of one piece of the body go
// to the receiver together: a wake-up per event would cost more than the parsing.
class AttemptSink final : public net::ResponseSink {
public:
    // The parser's callback captures `this`, so a sink must stay where it was built. Events land
    // in m_batch and are sent by flush().
    explicit AttemptSink(const runtime::Sender<StreamEvent>& events)
        : m_events(events), m_parser([this](StreamEvent e) { m_batch.push_back(std::move(e)); })
    {
    }

    void on_head(const net::ResponseHead& head) override
    {
        m_head = head;
        m_has_head = true;
        // Counting starts at the head, so a stream that sends a head and then nothing is measured
        // as silent too.
        m_last_byte = std::chrono::steady_clock::now();
    }

    bool on_data(std::string_view chunk) override
    {
        m_last_byte = std::chrono::steady_clock::now();
        if (detail::is_success(m_head.status)) {
            auto status = m_parser.feed(chunk);
            flush();
            // Returning false ends the transfer, so nothing more is read once the parser has
            // finished or failed.
            return status == ChatStreamParser::Status::reading;
        }
        // With 60 KiB held, an 8 KiB chunk adds only 4 KiB, and the full buffer then ends the
        // transfer.
        if (m_error_body.size() < error_body_cap)
            m_error_body.append(chunk.substr(0, error_body_cap - m_error_body.size()));
        return m_error_body.size() < error_body_cap;
    }

    // The body ended (see ChatStreamParser::finish).
    bool finish()
    {
        bool done = m_parser.finish();
        flush();
        return done;
    }

    [[nodiscard]] bool has_head() const { return m_has_head; }
    [[nodiscard]] const net::ResponseHead& head() const { return m_head; }
    [[nodiscard]] const std::string& error_body() const { return m_error_body; }
    [[nodiscard]] const ChatStreamParser& parser() const { return m_parser; }
    // How long the body has been silent.
    [[nodiscard]] std::chrono::steady_clock::duration silent_for() const
    {
        return std::chrono::steady_clock::now() - m_last_byte;
    }

private:
    void flush()
    {
        // The result is ignored, so a failed delivery does not stop the transfer here.
        if (!m_batch.empty())
            (void)m_events.send_all(m_batch);
    }

    const runtime::Sender<StreamEvent>& m_events;
    std::vector<StreamEvent> m_batch;
    ChatStreamParser m_parser;
    net::ResponseHead m_head;
    bool m_has_head = false;
    std::chrono::steady_clock::time_point m_last_byte;
    std::string m_error_body;
};

std::unexpected<Error> cancelled()
{
    return fail("cancelled", error_code::cancelled);
}

} // namespace

std::optional<std::uint64_t> parse_retry_after(std::string_view value)
{
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!(c == '\t' || (u >= 0x20 && u < 0x7f)))
            return std::nullopt;
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    // One plus sign is allowed: "+5" gives 5, while "-5", "++5" and an HTTP date fail the digit
    // test below.
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // Digits alone can still exceed 64 bits; from_chars then reports an error and the value counts
    // as absent.
    if (ec != std::errc{} || end != value.data() + value.size())
        return std::nullopt;
    return seconds;
}

Result<void> stream_chat(const ModelEndpoint& endpoint, const std::vector<ChatMessage>& messages,
                         const std::optional<std::vector<Json>>& tools, std::uint64_t max_tokens,
                         runtime::Sender<StreamEvent> events, const CallOptions& options)
{
    auto log = log::get(log_target);
    // The event gets its copy of the message before the text is moved into the result; the other
    // order would send a moved-from string.
    auto report = [&events](std::string message) -> std::unexpected<Error> {
        (void)events.send(StreamEvent{StreamEvent::Error{message}});
        return fail(std::move(message));
    };

    const std::string url = chat_completions_url(endpoint.api_base);
    ChatRequest request{
        .model = request_model_for(endpoint.model),
        .messages = messages,
        .stream = true,
        .max_tokens = max_tokens,
        .tools = tools ? &*tools : nullptr,
        .thinking = thinking_config_for(endpoint.api_base, endpoint.model),
    };
    log->debug("sending chat request url={} model={} msg_count={}", url, endpoint.model, messages.size());

    auto client = detail::client_for(options);
    if (!client)
        return report(client.error().message);
    Sleeper& sleeper = detail::sleeper_for(options);

    std::string last_error;
    for (std::uint32_t attempt = 0; attempt < max_attempts; ++attempt) {
        // A fresh sink drops the parser state, head and error text of the attempt before.
        AttemptSink sink(events);
        net::HttpRequest http = detail::chat_http_request(url, endpoint.api_key, chat_request_json(request));
        // Less than a byte a second over the whole bound is a silent stream.
        http.min_speed = net::HttpRequest::SpeedFloor{1, options.stream_silence};
        auto sent = (*client)->perform(http, sink, options.stop);
        // Checked before the head, so a cancellation is neither retried nor worded as a broken
        // stream, even when part of the answer was already delivered.
        if (!sent && sent.error().code == net::failure::cancelled)
            return cancelled();

        if (!sink.has_head()) {
            // No response at all.
            const Error& failure = sent.error();
            if (!is_retryable_send_failure(failure))
                return report(send_error_message(failure));
            last_error = send_error_message(failure);
            // There is no wait after the last attempt; its error goes straight to the report below
            // the loop.
            if (attempt + 1 < max_attempts) {
                log->warn("retrying after network error attempt={}", attempt);
                if (!sleeper.sleep_for(std::chrono::seconds(attempt + 1), options.stop))
                    return cancelled();
            }
            continue;
        }

        const int status = sink.head().status;
        if (detail::is_success(status)) {
            // Streaming: nothing is retried from here on.
            if (!sent) {
                // A finish reason ends the answer; a transfer that breaks after it (the
                // chunked ending, the connection) takes nothing away. Before it, the
                // answer is cut and the break is the error.
                if (sink.parser().status() == ChatStreamParser::Status::reading && sink.parser().finish_seen()) {
                    log->debug("stream ended after its finish reason error={}", sent.error().message);
                    // If finish() returns false without leaving the parser failed, control falls
                    // through and the break itself is reported.
                    if (sink.finish())
                        return {};
                    if (sink.parser().status() == ChatStreamParser::Status::failed)
                        return fail(sink.parser().failure_message());
                }
                // The transfer's clock starts a little before ours does.
                if (sent.error().code == net::failure::body &&
                    sink.silent_for() + std::chrono::seconds(1) >= options.stream_silence)
                    return report(fmt::format(fmt::runtime(texts::stream_silent), options.stream_silence.count()));
                // Reached for a break that was not silence. With a bound of 60 s, a body failure
                // 59.2 s after the last byte counts as silence because of the added second; one
                // after 30 s ends here.
                return report(fmt::format(fmt::runtime(texts::stream_broken), sent.error().message));
            }
            // finish() is called only while the parser is still reading; one that reached its end
            // or an error during the body already has its final status.
            if (sink.parser().status() == ChatStreamParser::Status::reading && sink.finish())
                return {};
            // The parser has emitted the Error event; only the result is left.
            switch (sink.parser().status()) {
            case ChatStreamParser::Status::done:
                return {};
            case ChatStreamParser::Status::overflow:
                return fail(sink.parser().overflow_message());
            case ChatStreamParser::Status::failed:
                return fail(sink.parser().failure_message());
            case ChatStreamParser::Status::truncated:
            case ChatStreamParser::Status::reading:
                return fail(std::string(texts::stream_truncated));
            }
        }

        std::optional<std::uint64_t> retry_after;
        if (auto value = sink.head().header("retry-after"))
            retry_after = parse_retry_after(*value);
        // The clamp keeps an out-of-range status from wrapping in the cast, and a body that broke
        // off adds no excerpt.
        std::string message = http_status_message(static_cast<std::uint16_t>(std::clamp(status, 0, 65535)),
                                                  sent ? std::string_view(sink.error_body()) : std::string_view());
        if (!detail::is_retryable_status(status))
            return report(std::move(message));
        last_error = std::move(message);
        if (attempt + 1 < max_attempts) {
            // The cap is applied before the multiplication, so a huge header value cannot overflow
            // it. A header of 0 means no wait; without a usable one the waits are 1000 ms and 2000
            // ms.
            std::chrono::milliseconds wait =
                retry_after
                    ? std::chrono::milliseconds(std::min<std::uint64_t>(*retry_after, max_retry_after.count()) * 1000)
                    : std::chrono::milliseconds((attempt + 1) * 1000);
            log->warn("retrying attempt={} wait_ms={}", attempt, wait.count());
            if (!sleeper.sleep_for(wait, options.stop))
                return cancelled();
        }
    }
    // Each pass that does not return stores its error, so the text reported is that of the third
    // attempt.
    return report(std::move(last_error));
}

} // namespace tavrin::llm
