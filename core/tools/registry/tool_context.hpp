#pragma once
// What one tool call gets besides its arguments.
//
// Thread rules: a call runs to its end on the calling thread (blocking work included);
// the context is borrowed for the call only. A sink may be sent to from any thread.

#include <filesystem>
#include <stop_token>
#include <string>

#include "runtime/channel.hpp"

namespace tavrin::tools {

// The sending end of a run's live-output channel: one decoded text chunk per send.
using OutputSink = runtime::Sender<std::string>;

struct DesktopDeps; // desktop.hpp

struct ToolContext {
    // The entry's work directory (empty for kinds that carry none).
    std::filesystem::path work_dir;
    // The run's cancel request. Only run_command is handed a live one by the turn loop;
    // through execute_tool it is the caller's token (default: never stops).
    std::stop_token stop;
    // Live output; only run_command sends to it. Null: nothing is streamed.
    const OutputSink* sink = nullptr;
    // What the desktop arms work through. Null: the real desktop (real_desktop()).
    const DesktopDeps* desktop = nullptr;
};

} // namespace tavrin::tools
