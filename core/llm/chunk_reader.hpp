#pragma once
// A direct read of one stream chunk from its JSON text, without building the document
// first: the hot path of a streaming answer. It takes only the plain form (objects,
// no duplicate keys, known fields of the right type) and declines everything else,
// which then goes to the full strict read for its result or its error message.

#include <optional>
#include <string_view>

#include "llm/chat_stream.hpp"

namespace tavrin::llm {

std::optional<ChatStreamChunk> read_stream_chunk_directly(std::string_view payload);

} // namespace tavrin::llm
