#pragma once
// The two states of the turn-save kill test, shared by the test and its child: the
// stored state (epoch 32, checkpoints 29 to 32) and the state of a finished turn whose
// epoch moved on to 33 (a condensation filed history into the memory layers).

#include <cstdint>
#include <string>
#include <vector>

#include "context/layers.hpp"
#include "llm/message.hpp"
#include "session/agent_session.hpp"

namespace tavrin::persist::test {

inline llm::ChatMessage turn_text(llm::Role role, std::string text)
{
    return llm::ChatMessage::text(role, std::move(text));
}

// `turns` user and assistant pairs after the system message, then a question answered
// through a tool call whose result is large enough to be stored under outputs/.
inline std::vector<llm::ChatMessage> turn_messages(const std::string& tag, int turns)
{
    using llm::Role;
    std::vector<llm::ChatMessage> out = {turn_text(Role::system, "system " + tag)};
    for (int i = 0; i < turns; ++i) {
        out.push_back(turn_text(Role::user, tag + " question " + std::to_string(i)));
        out.push_back(turn_text(Role::assistant, tag + " answer " + std::to_string(i)));
    }
    out.push_back(turn_text(Role::user, tag + " read it"));
    llm::ChatMessage call = turn_text(Role::assistant, "");
    call.tool_calls = std::vector<llm::ToolCall>{{tag + "-call", "function", {"read_file", "{}"}}};
    out.push_back(call);
    out.push_back(llm::ChatMessage::text(Role::tool, std::string(9000, tag[0]), tag + "-call"));
    out.push_back(turn_text(Role::assistant, tag + " read"));
    return out;
}

inline agent::MemoryLayers turn_layers(const std::string& tag)
{
    agent::MemoryLayers layers;
    layers.warm.push_back({tag + " goal", {"read"}, {"- " + tag}, {tag + ".txt"}, {tag}});
    layers.cold.push_back({tag + " old goal", tag + " reached", {tag}});
    return layers;
}

inline AgentSession turn_state(const std::string& tag, int turns, std::uint32_t epoch)
{
    AgentSession s;
    s.messages = turn_messages(tag, turns);
    s.layers = turn_layers(tag);
    s.epoch = epoch;
    return s;
}

// What is stored: 19 messages at epoch 32.
inline AgentSession stored_state()
{
    return turn_state("old", 7, 32);
}

// An older state of the same session, 11 messages, still in messages.jsonl while a cut
// save's staged journal holds the stored state.
inline AgentSession older_state()
{
    return turn_state("zed", 3, 32);
}

// The finished turn: epoch 33, other messages and layers.
inline AgentSession next_state()
{
    AgentSession s = turn_state("new", 5, 33);
    s.messages.insert(s.messages.begin() + 1,
                      turn_text(llm::Role::user, "[Conversation summary]\ngoal: keep the turn\n- decided to stay"));
    return s;
}

} // namespace tavrin::persist::test
