/*
 * Loops on recv until it yields nothing, moving each chunk into an event with copied name and id.
 */
#include "agent/loop/tool_output.hpp"

namespace tavrin::agent {

void forward_tool_output(std::string name, std::string call_id, runtime::Receiver<std::string> chunks,
                         ToolOutputSink events)
{
    while (auto chunk = chunks.recv())
        (void)events(ToolOutputEvent{name, call_id, std::move(*chunk)});
}

} // namespace tavrin::agent
