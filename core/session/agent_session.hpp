#pragma once
// The in-memory agent state of one chat session, as the store saves and loads it. It
// holds no manifest: the manifest travels beside it. `epoch` is the session's one
// epoch counter, raised by the agent engine each time it files removed history into
// the memory layers; a save records it as the manifest's committed epoch.

#include <cstdint>
#include <optional>
#include <vector>

#include "context/layers.hpp"
#include "llm/message.hpp"

namespace tavrin::persist {

struct AgentSession {
    std::vector<llm::ChatMessage> messages;
    std::optional<agent::MemoryLayers> layers;
    std::uint64_t iteration = 0;      // index of the turn-loop iteration last started
    std::uint64_t token_estimate = 0; // a load takes it from the manifest
    std::uint32_t epoch = 0;
    // The estimate a condensation started from that left the context over its hard
    // threshold (0: none); the next one waits until the context grows past it. Not stored.
    std::uint64_t condensed_from = 0;

    // The stored state; `condensed_from` lives in memory only.
    bool operator==(const AgentSession& o) const
    {
        return messages == o.messages && layers == o.layers && iteration == o.iteration &&
               token_estimate == o.token_estimate && epoch == o.epoch;
    }
};

} // namespace tavrin::persist
