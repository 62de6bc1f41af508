#pragma once
// Turns the SSE body of a streamed chat completion into StreamEvents: frames lines,
// reads each "data: " payload strictly as a stream chunk, assembles tool calls from
// their fragments by index and flushes them at a finish reason, "[DONE]" or the end.
// Feed it the body chunk by chunk; one thread at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "llm/stream_event.hpp"
#include "net/sse.hpp"

namespace tavrin::llm {

// The JSON object of one "data: " line.
struct FunctionDelta {
    std::optional<std::string> name;
    std::optional<std::string> arguments;
};
struct ToolCallDelta {
    std::uint64_t index = 0;
    std::optional<std::string> id;
    std::optional<FunctionDelta> function;
};
struct DeltaContent {
    std::optional<std::string> content;
    std::optional<std::vector<ToolCallDelta>> tool_calls;
};
struct ChoiceDelta {
    DeltaContent delta;
    std::optional<std::string> finish_reason;
};
struct ChatStreamChunk {
    std::vector<ChoiceDelta> choices;
};

// Tool-call fragments with a larger index make their chunk unreadable; a model never
// makes that many calls in one answer, and the pending list grows to the index.
inline constexpr std::uint64_t max_tool_call_index = 255;

// Strict read of a payload (duplicate keys, wrong types, missing keys, trailing text fail).
Result<ChatStreamChunk> parse_stream_chunk(std::string_view payload);

// The user's text for a payload that is a JSON object with a non-null "error" member
// (the provider gave up inside a 200 stream): the error's "message" (or the member's
// own text) in the Chinese failure text of its HTTP status when the error carries one
// ("code" or "status" 400-599), else in the stream's error text. Nothing otherwise.
std::optional<std::string> stream_provider_error(std::string_view payload);

class ChatStreamParser {
public:
    enum class Status {
        reading,   // wants more body
        done,      // "[DONE]" seen; Done was emitted, read no further
        overflow,  // the unterminated tail passed the cap; Error was emitted
        truncated, // the body ended before "[DONE]" or a finish reason; Error was emitted
        failed,    // a chunk was the provider's error object, or the body held no chunk
                   // of an answer (nothing, no data line, no readable one); Error was emitted
    };

    using Emit = std::function<void(StreamEvent)>;
    explicit ChatStreamParser(Emit emit, size_t tail_limit = net::LineFramer::default_tail_limit);

    Status feed(std::string_view chunk);

    // The body ended. Handles a last line without a line feed (text only), flushes the
    // pending calls and emits Done, or, when the answer never reached "[DONE]" or a
    // finish reason, emits Error and returns false.
    bool finish();

    [[nodiscard]] Status status() const { return m_status; }
    // A finish reason has arrived: the answer is whole even if the body then breaks.
    [[nodiscard]] bool finish_seen() const { return m_finish_seen; }
    [[nodiscard]] std::string overflow_message() const;
    // The text of the Error emitted for a failed stream (status failed).
    [[nodiscard]] const std::string& failure_message() const { return m_failure; }

private:
    struct PendingToolCall {
        std::optional<std::string> id;
        std::optional<std::string> name;
        std::string arguments;
    };

    bool handle_line(std::string_view raw);
    void count_unreadable(std::string_view payload);
    // Ends the stream as failed with `message`: Error emitted, nothing pending kept.
    void fail_with(std::string message);
    // The failure of a body that ended, or reached "[DONE]", without one readable chunk.
    std::string no_answer_message() const;
    bool take_provider_error(std::string_view payload);
    void handle_chunk(ChatStreamChunk&& chunk);
    void flush();

    Emit m_emit;
    net::LineFramer m_framer;
    std::vector<PendingToolCall> m_pending;
    Status m_status = Status::reading;
    bool m_finish_seen = false;
    std::string m_failure;
    std::string m_body_start;     // the first bytes of the body, for the failure text
    std::size_t m_data_lines = 0; // data lines other than "[DONE]"
    std::size_t m_chunks = 0;     // those that read as a chunk
    std::string m_first_unreadable;
};

} // namespace tavrin::llm

namespace tavrin {
template<>
struct JsonRead<llm::FunctionDelta> {
    static Result<llm::FunctionDelta> read(const Json& v);
};
template<>
struct JsonRead<llm::ToolCallDelta> {
    static Result<llm::ToolCallDelta> read(const Json& v);
};
template<>
struct JsonRead<llm::DeltaContent> {
    static Result<llm::DeltaContent> read(const Json& v);
};
template<>
struct JsonRead<llm::ChoiceDelta> {
    static Result<llm::ChoiceDelta> read(const Json& v);
};
template<>
struct JsonRead<llm::ChatStreamChunk> {
    static Result<llm::ChatStreamChunk> read(const Json& v);
};
} // namespace tavrin
