#pragma once
// Turns a relayed model answer into the turn loop's next step. Reasoning blocks are
// removed from the text; when the model made no API tool calls, calls it wrote into
// its text as name("…") or name("…", "…") become real calls with generated ids.
// Pure apart from the shared compiled patterns; any thread.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/loop/relay.hpp"
#include "tools/registry/tool_definition.hpp"

namespace tavrin::agent {

struct ModelReply {
    struct Answer {
        std::string text;
        bool operator==(const Answer&) const = default;
    };
    struct ToolCalls {
        std::string text;
        std::vector<GatheredToolCall> calls;
        bool operator==(const ToolCalls&) const = default;
    };
    struct Empty {
        bool operator==(const Empty&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Answer, ToolCalls, Empty, Failed> value;

    bool operator==(const ModelReply&) const = default;
};

ModelReply recover_text_tool_calls(StreamOutcome outcome, const std::vector<tools::ToolDefinition>& tools);

// \" → ", \n → line feed, \t → tab, \r → carriage return, then \\ → \, each applied
// to the whole text in this order.
std::string unescape_call_text(std::string_view raw);

// The "required" strings of the schema in order, then the other "properties" keys in
// ascending byte order.
std::vector<std::string> parameter_order(const Json& schema);

} // namespace tavrin::agent
