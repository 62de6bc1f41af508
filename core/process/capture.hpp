#pragma once
// Driving a child to its end: the input is written while both output pipes are read
// (so neither side can stall the other), under a deadline, a stop token and an
// optional cancel check. On time-out or cancel the whole process group is killed, with
// the descendants that left it. After the end the pipes are drained for a bounded time
// only, so a grandchild that keeps them open cannot hold the caller; then the child
// stops reading them (Child::stop_reading).

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "process/child.hpp"

namespace tavrin::process {

enum class Stream { out, err };

struct CaptureOptions {
    std::optional<std::string> input;    // written to stdin, which is then closed
    std::optional<SteadyTime> deadline;  // none: no time limit
    std::stop_token stop;                // a stop request counts as a cancel
    std::function<bool()> cancelled;     // polled at every tick
    std::chrono::milliseconds tick{200}; // longest sleep between two looks at `cancelled`
    std::chrono::milliseconds drain_after_end{2000};
    // Called on the capturing thread with each chunk as it is read (not split into lines).
    std::function<void(Stream, std::string_view)> on_output;
    // Called when a stream reaches its end (not when the drain time runs out first).
    std::function<void(Stream)> on_close;
};

enum class CaptureEnd { exited, timed_out, cancelled };

struct Captured {
    CaptureEnd end = CaptureEnd::exited;
    std::optional<ExitStatus> status; // set when the child was seen to end by itself
};

// Runs the loop on the calling thread with the child's pipes (closed ones are skipped;
// a stdin pipe without `input` is closed at once). Fails only when waiting itself
// fails (the error is the operating system's text).
Result<Captured> capture(Child& child, const CaptureOptions& options);

struct RunOptions {
    std::optional<std::string> input;
    std::chrono::milliseconds timeout{30000};
    std::stop_token stop;
    size_t max_output = 16u << 20; // per stream; bytes beyond it are read and dropped
};

struct RunOutput {
    ExitStatus status;
    std::string out;
    std::string err;
    bool out_truncated = false;
    bool err_truncated = false;
};

// Starts the command and captures it to its end. Errors: the start failure (the
// operating system's text), "timed out after {} ms" (code timed_out), "cancelled"
// (code cancelled); in both of the latter the group has been killed.
Result<RunOutput> run(Command command, const RunOptions& options = {});

} // namespace tavrin::process
