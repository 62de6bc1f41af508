#pragma once
// The turns the flush child runs and the kill test replays: a pure function of a seed
// and the session the child starts from, so the test can rebuild every state the child
// had in memory without reading anything from it but its step numbers.
//
// Each turn: a user message, one to three rounds of an assistant message with one or
// two tool calls and their results (a quarter of the results 9 to 30 KB of multi-byte
// text), sometimes a condensation (history replaced, epoch raised), a closing answer;
// then either the save of a finished turn or, one turn in five, the rollback of a
// failed one. Call ids restart in every turn, so output names come back with other
// texts, as they do with providers that number their calls.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "llm/message.hpp"
#include "session/agent_session.hpp"

namespace tavrin::persist::test {

// What a step does to the disk.
enum class StepKind {
    flush,    // flush_turn: an append, or a whole save when the epoch moved on
    save,     // save_session after a finished turn
    rollback, // rollback_turn to the pre-turn session
};

// SplitMix64: the same numbers in the child and in the test, whatever the library.
class ScriptRandom {
public:
    explicit ScriptRandom(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t m_state;
};

inline constexpr std::size_t kept_on_condense = 60;

inline std::string result_text(ScriptRandom& random, std::size_t tag)
{
    std::string body = "{\"output\":\"" + std::to_string(tag) + " ";
    if (random.below(4) == 0) {
        static const char* const pieces[] = {"línea ", "完成 ", "✓ ", "строка ", "données ", "🙂 "};
        std::size_t target = 9 * 1024 + random.below(21 * 1024);
        while (body.size() < target)
            body += pieces[random.below(6)] + std::to_string(body.size() % 977) + " ";
    } else {
        body += "dir listing " + std::to_string(random.below(100000));
    }
    return body + "\",\"success\":true}";
}

// Runs turns from `session` for ever, or until `sink` returns false. The sink is called
// once per step, after the step's change in memory, with the session as it now is:
//   bool step(StepKind kind, std::size_t number, const AgentSession& session,
//             const AgentSession& pre_turn)
// and `begin_turn(const AgentSession&)` before each turn's first step.
template<class BeginTurn, class Step>
void run_script(AgentSession session, std::uint64_t seed, BeginTurn&& begin_turn, Step&& step)
{
    using llm::ChatMessage;
    using llm::Role;
    ScriptRandom random(seed);
    std::size_t number = 0;
    std::size_t tag = 0;
    auto take = [&](StepKind kind, const AgentSession& pre_turn) { return step(kind, number++, session, pre_turn); };

    for (std::size_t turn = 0;; ++turn) {
        const AgentSession pre_turn = session;
        begin_turn(session);
        if (session.messages.empty())
            session.messages.push_back(ChatMessage::text(Role::system, "You are a coding agent."));
        std::size_t turn_start = session.messages.size();
        session.messages.push_back(
            ChatMessage::text(Role::user, "请检查 módulo " + std::to_string(seed) + "/" + std::to_string(turn)));
        if (!take(StepKind::flush, pre_turn))
            return;

        std::size_t rounds = 1 + random.below(3);
        for (std::size_t round = 0; round < rounds; ++round) {
            std::size_t calls = 1 + random.below(2);
            ChatMessage call = ChatMessage::text(Role::assistant, "calling " + std::to_string(tag++));
            call.tool_calls.emplace();
            for (std::size_t k = 0; k < calls; ++k) {
                std::string id = "call-" + std::to_string(round) + "-" + std::to_string(k);
                call.tool_calls->push_back(llm::ToolCall{id, "function", {"read_file", R"({"path":"a.txt"})"}});
            }
            std::vector<std::string> ids;
            for (const auto& c : *call.tool_calls)
                ids.push_back(c.id);
            session.messages.push_back(std::move(call));
            if (!take(StepKind::flush, pre_turn))
                return;
            for (const auto& id : ids)
                session.messages.push_back(ChatMessage::text(Role::tool, result_text(random, tag++), id));
            if (!take(StepKind::flush, pre_turn))
                return;

            if (random.below(8) == 0) {
                // A condensation: the history before the last few turns becomes one
                // summary, so the kept results move to other places.
                std::size_t from =
                    session.messages.size() > kept_on_condense ? session.messages.size() - kept_on_condense : 1;
                while (session.messages[from].role != Role::user)
                    ++from;
                std::vector<ChatMessage> kept = {session.messages.front(),
                                                 ChatMessage::text(Role::user, "[Earlier conversation — condensed]\n"
                                                                               "goal: carry on with " +
                                                                                   std::to_string(tag++))};
                kept.insert(kept.end(), session.messages.begin() + static_cast<std::ptrdiff_t>(from),
                            session.messages.end());
                session.messages = std::move(kept);
                turn_start = turn_start - from + 2;
                session.epoch += 1;
                session.layers = agent::MemoryLayers{};
                session.layers->warm.push_back({"goal " + std::to_string(session.epoch), {}, {}, {}, {}});
                if (!take(StepKind::flush, pre_turn))
                    return;
            }
        }
        session.messages.push_back(ChatMessage::text(Role::assistant, "完成 step " + std::to_string(tag++) + " ✓"));
        if (!take(StepKind::flush, pre_turn))
            return;

        if (random.below(5) == 0) {
            session = pre_turn;
            if (!take(StepKind::rollback, pre_turn))
                return;
        } else if (!take(StepKind::save, pre_turn)) {
            return;
        }
    }
}

} // namespace tavrin::persist::test
