/*
 * Carries one model answer from the streaming task to the turn loop over a channel. stream_task
 * feeds the sending end, while relay_stream drains the other, passing text on as it arrives and
 * collecting text and tool calls into the outcome. The two share only the channel; the cancel flag
 * is read by the relay alone.
 */
#include "agent/loop/relay.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "llm/stream.hpp"
#include "llm/texts.hpp"

namespace tavrin::agent {
namespace {

// The message is copied into the event first because the outcome then takes it by move. Text and
// tool calls are left empty, so a caller cannot act on half an answer.
StreamOutcome failed(std::string message, const RelayEventSink& events)
{
    events(ErrorEvent{message});
    return StreamOutcome{{}, {}, std::move(message)};
}

} // namespace

void stream_task(llm::ModelEndpoint endpoint, std::vector<llm::ChatMessage> messages,
                 std::optional<std::vector<Json>> tools, std::uint64_t max_tokens,
                 runtime::Sender<llm::StreamEvent> events, llm::CallOptions options)
{
    auto result = llm::stream_chat(endpoint, messages, tools, max_tokens, std::move(events), options);
    if (!result)
        log::get("tavrin::agent")->error("LLM streaming failed e={}", result.error().message);
}

StreamOutcome relay_stream(runtime::Receiver<llm::StreamEvent>& stream, const RelayEventSink& events,
                           const std::atomic<bool>& cancel, std::chrono::milliseconds poll)
{
    StreamOutcome out;
    for (;;) {
        llm::StreamEvent event;
        switch (stream.recv_for(event, poll)) {
        // Closing without Done is an error only while the run is not cancelled; after a cancel the
        // partial text and calls are returned without one.
        case runtime::RecvStatus::closed:
            // A cancelled run stops listening anyway; otherwise the answer broke off.
            if (cancel.load(std::memory_order_relaxed))
                return out;
            return failed(std::string(llm::texts::stream_truncated), events);
        case runtime::RecvStatus::timed_out:
        case runtime::RecvStatus::stopped:
            if (cancel.load(std::memory_order_relaxed))
                return out;
            continue;
        case runtime::RecvStatus::value:
            // Leaves the switch, not the loop, and goes on to the event handling below.
            break;
        }
        if (auto* text = std::get_if<llm::StreamEvent::Text>(&event.value)) {
            // Deltas "Hel" and "lo" give two token events and the joined text "Hello".
            out.text += text->text;
            events(TokenEvent{text->text});
        } else if (auto* call = std::get_if<llm::StreamEvent::ToolCall>(&event.value)) {
            // Moving the strings out is fine because each pass of the loop declares a fresh event.
            out.tool_calls.push_back(
                GatheredToolCall{std::move(call->id), std::move(call->name), std::move(call->arguments)});
        } else if (std::holds_alternative<llm::StreamEvent::Done>(event.value)) {
            return out;
        } else if (auto* error = std::get_if<llm::StreamEvent::Error>(&event.value)) {
            return failed(std::move(error->message), events);
        }
    }
}

llm::Content text_content(std::string_view text)
{
    return llm::Content::text(std::string(text));
}

llm::Content text_content_from_bytes(std::string_view utf8_bytes)
{
    // Well-formed input is copied byte for byte; only the rest goes through the lossy conversion.
    return llm::Content::text(utf8::is_valid(utf8_bytes) ? std::string(utf8_bytes) : utf8::lossy(utf8_bytes));
}

} // namespace tavrin::agent
