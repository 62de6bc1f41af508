#pragma once
// AgentEvent: everything an agent run, a plan turn or a suite step reports to the
// desktop side, one value per event, and its payload form for "agent-event": one JSON
// object tagged by "type" whose members (nested ones too) stand in ascending byte
// order of their keys; optional members are left out when absent, never null.
// Plain data; any thread may build, copy or serialise events.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "agent/plan/plan.hpp"
#include "base/json.hpp"
#include "context/context.hpp"
#include "runtime/channel.hpp"

namespace tavrin::agent {

struct AgentEvent {
    struct Token {
        std::string text;
        bool operator==(const Token&) const = default;
    };
    struct ToolStart {
        std::string name;
        std::string call_id;
        bool operator==(const ToolStart&) const = default;
    };
    struct ToolOutput {
        std::string name;
        std::string call_id;
        std::string text;
        bool operator==(const ToolOutput&) const = default;
    };
    struct ToolDone {
        std::string name;
        std::string call_id;
        bool success = false;
        std::string summary;
        std::optional<std::map<std::string, double>> metrics;
        bool operator==(const ToolDone&) const = default;
    };
    struct ConfirmRequest {
        std::string id;
        std::string tool;
        std::string message;
        // The parts of the question on their own, where it has them: the place a path
        // rule from it would be for, and an MCP tool's own name and its server's label.
        std::optional<std::string> place;
        std::optional<std::string> mcp_tool;
        std::optional<std::string> mcp_server;
        bool operator==(const ConfirmRequest&) const = default;
    };
    struct PlanProposed {
        std::string id;
        Plan plan;
        bool operator==(const PlanProposed&) const = default;
    };
    struct PlanApproved {
        bool operator==(const PlanApproved&) const = default;
    };
    struct PlanRejected {
        bool operator==(const PlanRejected&) const = default;
    };
    struct PlanStepStart {
        std::uint64_t index = 0;
        std::string description;
        bool operator==(const PlanStepStart&) const = default;
    };
    struct PlanStepDone {
        std::uint64_t index = 0;
        std::string description;
        bool operator==(const PlanStepDone&) const = default;
    };
    struct Usage {
        std::uint64_t iteration = 0;
        std::uint64_t input_tokens = 0;
        std::uint64_t output_tokens = 0;
        std::uint64_t context_tokens = 0;
        std::uint64_t context_limit = 0;
        bool compacted = false;
        std::optional<LayerStats> layers;
        bool operator==(const Usage&) const = default;
    };
    struct Done {
        std::string response;
        std::uint64_t iterations = 0;
        std::uint64_t input_tokens = 0;
        std::uint64_t output_tokens = 0;
        std::uint64_t context_tokens = 0;
        std::uint64_t context_limit = 0;
        bool hit_iteration_cap = false;
        bool operator==(const Done&) const = default;
    };
    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };
    struct Notice {
        std::string message;
        bool operator==(const Notice&) const = default;
    };

    std::variant<Token, ToolStart, ToolOutput, ToolDone, ConfirmRequest, PlanProposed, PlanApproved, PlanRejected,
                 PlanStepStart, PlanStepDone, Usage, Done, Error, Notice>
        value;

    bool operator==(const AgentEvent&) const = default;
};

// The "type" tag: "token", "tool_start", ..., "notice".
std::string_view agent_event_type(const AgentEvent& event);

// The payload object, keys in ascending byte order at every level. A metric that is
// not finite is written as null; a plan without title has "title": null.
Json serialize_agent_event(const AgentEvent& event);

// The run's event channel. A send never waits and never fails the sender: with the
// receiving end gone the event is dropped.
using AgentEventSender = runtime::Sender<AgentEvent>;
using AgentEventReceiver = runtime::Receiver<AgentEvent>;

inline void send_event(const AgentEventSender& events, AgentEvent event)
{
    (void)events.send(std::move(event));
}

} // namespace tavrin::agent
