#pragma once
// One non-streaming chat completion: no tools, a time-out per attempt, three attempts
// with waits of 1 s and 2 s for network failures, 429 and 5xx. Returns the first
// choice's message content, trimmed and never empty. Blocking; emits no events.
//
// At most max_completion_body_bytes of a body are read: a successful answer that is
// longer fails at once ("completion body exceeds 16 MiB", not retried); an error
// answer's text is taken from what was read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "llm/call.hpp"
#include "llm/message.hpp"

namespace tavrin::llm {

inline constexpr std::size_t max_completion_body_bytes = std::size_t{16} << 20;

Result<std::string> complete_chat(const ModelEndpoint& endpoint, const std::vector<ChatMessage>& messages,
                                  std::uint64_t max_tokens, const CallOptions& options = {});

} // namespace tavrin::llm
