#pragma once
// Carries the live output of a running tool to the desktop side: one tool_output event
// per chunk, in arrival order, neither merged, split nor delayed.

#include <functional>
#include <string>

#include "runtime/channel.hpp"

namespace tavrin::agent {

struct ToolOutputEvent {
    std::string name;    // the tool call's function name
    std::string call_id; // the tool call's id
    std::string text;    // one chunk

    bool operator==(const ToolOutputEvent&) const = default;
};

// Sends one event on the run's event channel; returns false when that channel is
// closed (the event is dropped).
using ToolOutputSink = std::function<bool(ToolOutputEvent)>;

// Body of the forwarding task: runs until every sending end of `chunks` is gone and
// the queue is drained; a closed event channel only drops the events. Takes ownership
// of both ends and releases them when it returns.
void forward_tool_output(std::string name, std::string call_id, runtime::Receiver<std::string> chunks,
                         ToolOutputSink events);

} // namespace tavrin::agent
