#pragma once
// Brings a message list into the shape the model and the store expect: every assistant
// message with tool calls is followed directly by one tool message per call, in call
// order (a missing answer gets a stub); no tool message stands anywhere else; runs of
// assistant messages are merged. Pure; log target tavrin::agent::context.

#include <string_view>
#include <vector>

#include "llm/message.hpp"

namespace tavrin::agent {

inline constexpr std::string_view tool_result_stub = "[tool result unavailable]";

// True when the list changed; a list already in shape is left untouched.
bool repair_tool_call_blocks(std::vector<llm::ChatMessage>& messages);

} // namespace tavrin::agent
