#pragma once
// One streamed model call of the turn loop: `stream_task` runs the streaming request
// on a task of its own; `relay_stream`, on the loop's task, forwards every text delta
// at once as a token event while it gathers the whole text and the completed tool
// calls, watches the run's cancel flag, and hands back a `StreamOutcome`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "llm/call.hpp"
#include "llm/message.hpp"
#include "llm/stream_event.hpp"
#include "runtime/channel.hpp"

namespace tavrin::agent {

// A completed tool call of one model answer; arguments is the JSON text of the object.
struct GatheredToolCall {
    std::string id;
    std::string name;
    std::string arguments;

    bool operator==(const GatheredToolCall&) const = default;
};

struct StreamOutcome {
    std::string text;                         // the deltas joined (empty after an error)
    std::vector<GatheredToolCall> tool_calls; // in arrival order (empty after an error)
    std::optional<std::string> error;

    bool operator==(const StreamOutcome&) const = default;
};

// What the relay reports to the user: the token and error events of the run.
struct TokenEvent {
    std::string text;
    bool operator==(const TokenEvent&) const = default;
};
struct ErrorEvent {
    std::string message;
    bool operator==(const ErrorEvent&) const = default;
};
using RelayEvent = std::variant<TokenEvent, ErrorEvent>;

// Sends one event on the run's event channel; a failed send is ignored.
using RelayEventSink = std::function<void(RelayEvent)>;

// The time without an event after which the cancel flag is looked at.
inline constexpr std::chrono::milliseconds relay_cancel_poll{100};

// Body of the streaming task: awaits stream_chat; an error return is logged ("LLM
// streaming failed"). The channel closes when the task ends (`events` is released).
void stream_task(llm::ModelEndpoint endpoint, std::vector<llm::ChatMessage> messages,
                 std::optional<std::vector<Json>> tools, std::uint64_t max_tokens,
                 runtime::Sender<llm::StreamEvent> events, llm::CallOptions options = {});

// Returns at Done, at an Error (reported as an error event; what was gathered is
// dropped), when the channel closes without either (reported like an Error with the
// broken-answer text: an answer without its end is never taken as finished), or when
// the cancel flag is seen set after `poll` without an event (what was gathered, no
// error). Cancelling does not stop the streaming task.
StreamOutcome relay_stream(runtime::Receiver<llm::StreamEvent>& stream, const RelayEventSink& events,
                           const std::atomic<bool>& cancel, std::chrono::milliseconds poll = relay_cancel_poll);

// A text Content holding a copy of the text / of UTF-8 bytes (ill-formed bytes are
// replaced, never kept).
llm::Content text_content(std::string_view text);
llm::Content text_content_from_bytes(std::string_view utf8_bytes);

} // namespace tavrin::agent
