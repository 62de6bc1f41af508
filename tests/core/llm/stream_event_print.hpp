/*
 * Gives GoogleTest a printer that shows which alternative a StreamEvent holds, along with its
 * fields.
 */
#pragma once
// Readable StreamEvents in test failures.

#include <ostream>

#include "llm/stream_event.hpp"

namespace tavrin::llm {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StreamEvent.
inline void PrintTo(const StreamEvent& e, std::ostream* os)
{
    if (auto* t = std::get_if<StreamEvent::Text>(&e.value))
        *os << "Text(" << t->text << ")";
    else if (auto* c = std::get_if<StreamEvent::ToolCall>(&e.value))
        *os << "ToolCall(" << c->id << ", " << c->name << ", " << c->arguments << ")";
    else if (std::holds_alternative<StreamEvent::Done>(e.value))
        *os << "Done";
    else
        *os << "Error(" << std::get<StreamEvent::Error>(e.value).message << ")";
}

} // namespace tavrin::llm
