#pragma once
// One non-streaming chat completion: no tools, a time-out per attempt, three attempts
// with waits of 1 s and 2 s for network failures, 429 and 5xx. Returns the first
// choice's message content, trimmed and never empty. Blocking; emits no events.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "llm/call.hpp"
#include "llm/session.hpp"

namespace tavrin::llm {

Result<std::string> complete_chat(const ModelEndpoint& endpoint, const std::vector<ChatMessage>& messages,
                                  std::uint64_t max_tokens, const CallOptions& options = {});

} // namespace tavrin::llm
