/*
 * Runs a child process to its end from a single poll loop that feeds its stdin and passes on its
 * output. Each round of capture() first looks for a cancel, a passed deadline or an exit, then
 * waits, then serves the pipes that are ready. The first of these to be found fixes the result and
 * starts a bounded drain of the outputs. run() builds on it: it spawns the child, collects both
 * streams up to a limit and turns a time-out or cancel into an error.
 */
#include "process/capture.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "process/poll_wait.hpp"

namespace tavrin::process {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t k_read_chunk = 65536;
constexpr size_t k_write_chunk = 65536;

// Poll reports a pipe writable when it has some room, not room for a whole chunk. A blocking write
// could then stall the loop while the child itself waits for its output to be read.
void set_nonblocking(Pipe& p)
{
    if (!p.is_open())
        return;
    int flags = ::fcntl(p.fd(), F_GETFL);
    if (flags >= 0)
        ::fcntl(p.fd(), F_SETFL, flags | O_NONBLOCK);
}

// Reads what one readable pipe holds; closes it at its end or on an error.
void drain_once(Pipe& pipe, Stream which, const CaptureOptions& options)
{
    std::string buf;
    // One read per round, with a deadline already reached, so a busy stream cannot keep the loop
    // from the other pipes or the deadline check.
    auto status = pipe.read_some(buf, k_read_chunk, Clock::now(), {});
    if (status == IoStatus::ok) {
        if (options.on_output)
            options.on_output(which, buf);
    } else if (status == IoStatus::eof || status == IoStatus::error) {
        // Left open, an ended pipe would wake every later poll at once, and the drain would last
        // its full time.
        pipe.close();
        if (options.on_close)
            options.on_close(which);
    }
}

} // namespace

Result<Captured> capture(Child& child, const CaptureOptions& options)
{
    Pipe& in = child.stdin_pipe();
    Pipe& out = child.stdout_pipe();
    Pipe& err = child.stderr_pipe();
    set_nonblocking(in);
    set_nonblocking(out);
    set_nonblocking(err);

    std::string_view pending;
    if (options.input)
        pending = *options.input;
    if (pending.empty())
        in.close();

    std::optional<CaptureEnd> end;
    std::optional<ExitStatus> status;
    Clock::time_point drain_until{};
    // A tick of zero would make every wait end at once and the loop spin.
    auto tick = std::max(options.tick, std::chrono::milliseconds(1));

    detail::StopWake stop_wake(options.stop);
    const detail::StopWake no_wake{std::stop_token{}};
    auto finish = [&](CaptureEnd how) {
        end = how;
        drain_until = Clock::now() + options.drain_after_end;
        in.close(); // the writing stops with the run
    };

    for (;;) {
        auto now = Clock::now();
        if (!end) {
            // The order decides ties: a child that has exited by the time the deadline is seen to
            // have passed still counts as timed out, and its status stays unset.
            bool cancel = options.stop.stop_requested() || (options.cancelled && options.cancelled());
            if (cancel) {
                child.kill_group();
                finish(CaptureEnd::cancelled);
            } else if (options.deadline && now >= *options.deadline) {
                child.kill_group();
                finish(CaptureEnd::timed_out);
            } else if (auto s = child.try_status()) {
                status = s;
                finish(CaptureEnd::exited);
            }
        }
        if (end && ((!out.is_open() && !err.is_open()) || Clock::now() >= drain_until))
            break;

        // The nearest limit wins: with a tick of 200 ms and a deadline 50 ms away, the wait lasts
        // at most 50 ms.
        auto wake_at = Clock::now() + tick;
        if (!end && options.deadline)
            wake_at = std::min(wake_at, *options.deadline);
        if (end)
            wake_at = std::min(wake_at, drain_until);

        pollfd fds[4];
        size_t n = 0;
        int in_slot = -1, out_slot = -1, err_slot = -1;
        if (in.is_open()) {
            in_slot = static_cast<int>(n);
            fds[n++] = {in.fd(), POLLOUT, 0};
        }
        if (out.is_open()) {
            out_slot = static_cast<int>(n);
            fds[n++] = {out.fd(), POLLIN, 0};
        }
        if (err.is_open()) {
            err_slot = static_cast<int>(n);
            fds[n++] = {err.fd(), POLLIN, 0};
        }
        // Its readiness is not examined below: it just ends the wait, and try_status() in the next
        // round fetches the status.
        if (!end)
            fds[n++] = {child.exit_fd(), POLLIN, 0};

        // The stop token wakes the wait itself; the cancel check runs at every tick.
        auto w = detail::poll_until(fds, n, wake_at, end ? no_wake : stop_wake);
        if (w == detail::WaitStatus::error)
            return fail(os_error_text(errno));
        if (w != detail::WaitStatus::ready)
            continue;

        if (in_slot >= 0 && fds[in_slot].revents) {
            if (fds[in_slot].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                in.close(); // the child closed its end; the rest of the input is dropped
            } else {
                // The write may take less than offered; the rest stays in pending for a later
                // round.
                auto taken = in.write_some(pending.substr(0, k_write_chunk));
                if (!taken)
                    in.close(); // a write error stops the writing; the run goes on
                else
                    pending.remove_prefix(*taken);
                if (pending.empty())
                    in.close();
            }
        }
        // Any event leads to a read, a hang-up too, since the pipe can still hold bytes written
        // before it.
        if (out_slot >= 0 && fds[out_slot].revents)
            drain_once(out, Stream::out, options);
        if (err_slot >= 0 && fds[err_slot].revents)
            drain_once(err, Stream::err, options);
    }
    child.stop_reading();
    return Captured{*end, status};
}

Result<RunOutput> run(Command command, const RunOptions& options)
{
    if (options.input)
        command.stdin_mode = Stdin::pipe;
    auto child = TRY(Child::spawn(command));
    RunOutput result;
    CaptureOptions co;
    co.input = options.input;
    co.deadline = Clock::now() + options.timeout;
    co.stop = options.stop;
    co.tick = std::chrono::milliseconds(200);
    co.on_output = [&](Stream s, std::string_view bytes) {
        std::string& target = s == Stream::out ? result.out : result.err;
        bool& cut = s == Stream::out ? result.out_truncated : result.err_truncated;
        // With max_output 10 and 8 bytes kept, a chunk of 5 adds 2 and sets the flag; filling the
        // limit exactly does not.
        size_t room = options.max_output > target.size() ? options.max_output - target.size() : 0;
        if (bytes.size() > room)
            cut = true;
        target.append(bytes.substr(0, room));
    };
    auto captured = TRY(capture(child, co));
    switch (captured.end) {
    case CaptureEnd::timed_out:
        return fail(fmt::format("timed out after {} ms", options.timeout.count()), error_code::timed_out);
    case CaptureEnd::cancelled:
        return fail("cancelled", error_code::cancelled);
    case CaptureEnd::exited:
        break;
    }
    // Set here, as capture() stores the status before it reports exited.
    result.status = *captured.status;
    return result;
}

} // namespace tavrin::process
