#pragma once
// What a streamed chat completion reports, in order: Text deltas and completed
// ToolCalls as they arrive, then at most one Done or Error, which is the last event.

#include <string>
#include <variant>

namespace tavrin::llm {

struct StreamEvent {
    struct Text {
        std::string text; // never empty
        bool operator==(const Text&) const = default;
    };
    struct ToolCall {
        std::string id;
        std::string name;
        std::string arguments; // the joined argument fragments, possibly empty
        bool operator==(const ToolCall&) const = default;
    };
    struct Done {
        bool operator==(const Done&) const = default;
    };
    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };

    std::variant<Text, ToolCall, Done, Error> value;

    bool operator==(const StreamEvent&) const = default;
};

} // namespace tavrin::llm
