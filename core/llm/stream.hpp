#pragma once
// One streamed chat completion against an OpenAI-compatible endpoint. Blocking: run it
// on a task of its own. Retries network failures, 429 and 5xx before any answer byte
// is read (three attempts; waits 1 s, 2 s, or the server's retry-after up to 60 s);
// once a 2xx answer streams nothing is retried. Events go out as soon as each line is
// read; `events` is released when the call returns, so the channel closes right after
// the last event. A stop request ends the call with code error_code::cancelled and no
// further event.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "llm/call.hpp"
#include "llm/message.hpp"
#include "llm/stream_event.hpp"
#include "runtime/channel.hpp"

namespace tavrin::llm {

inline constexpr std::chrono::seconds max_retry_after{60};

Result<void> stream_chat(const ModelEndpoint& endpoint, const std::vector<ChatMessage>& messages,
                         const std::optional<std::vector<Json>>& tools, std::uint64_t max_tokens,
                         runtime::Sender<StreamEvent> events, const CallOptions& options = {});

// The server's "retry-after" as a wait: visible ASCII, a non-negative decimal integer
// of seconds after trimming (a leading "+" allowed); anything else (an HTTP date) is none.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

} // namespace tavrin::llm
