#pragma once
// The conversation the flush child writes and the kill test expects: message i of the
// child's list is a pure function of i, in blocks of six (user, assistant with two
// calls, their two results, assistant text, user), so any repaired prefix continues
// with a well-formed block. Every fifth block's first result is over 8 KiB, so full
// saves move it to outputs/.

#include <cstddef>
#include <string>
#include <vector>

#include "llm/session.hpp"

namespace tavrin::persist::test {

inline std::string call_id(std::size_t assistant_index, char which)
{
    return "call-" + std::to_string(assistant_index) + which;
}

inline llm::ChatMessage scripted_message(std::size_t i)
{
    using llm::Role;
    std::size_t block = i / 6;
    std::string tag = std::to_string(i);
    switch (i % 6) {
    case 0: return llm::ChatMessage::text(Role::user, "请检查 módulo " + tag);
    case 1: {
        llm::ChatMessage m = llm::ChatMessage::text(Role::assistant, "calling " + tag);
        m.tool_calls = std::vector<llm::ToolCall>{
            llm::ToolCall{call_id(i, 'a'), "function", {"read_file", R"({"path":"a)" + tag + R"(.txt"})"}},
            llm::ToolCall{call_id(i, 'b'), "function", {"list_directory", R"({"path":"."})"}}};
        return m;
    }
    case 2: {
        std::string body = "{\"output\":\"" + tag + " ";
        if (block % 5 == 4)
            for (int k = 0; k < 700; ++k)
                body += "línea " + std::to_string(k) + " ";
        body += "\",\"success\":true}";
        return llm::ChatMessage::text(Role::tool, body, call_id(i - 1, 'a'));
    }
    case 3: return llm::ChatMessage::text(Role::tool, "{\"output\":\"dir " + tag + "\",\"success\":true}", call_id(i - 2, 'b'));
    case 4: return llm::ChatMessage::text(Role::assistant, "完成 step " + tag + " ✓");
    default: return llm::ChatMessage::text(Role::user, "next " + tag);
    }
}

// How many messages the child appends at its flush that starts from `size`.
inline std::size_t scripted_batch(std::size_t size)
{
    return size % 6 == 2 ? 2 : 1; // the two results of a block go out together
}

// The child ends a turn (a full save, a new flusher) when its list reaches a multiple
// of six.
inline bool scripted_turn_end(std::size_t size)
{
    return size % 6 == 0;
}

} // namespace tavrin::persist::test
