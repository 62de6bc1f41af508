/*
 * Exchanges JSON-RPC messages with a child process, one per line. A request writes its line and
 * then reads until the answer with its id arrives, replying to the server's own requests on the
 * way. Output bytes pass through the framer into a queue of complete lines, from which messages
 * are parsed one line at a time. Framer and queue belong to the transport, so input left over from
 * one exchange is still there for the next. Sending also fills the queue when the child is slow to
 * read, which keeps both pipes moving.
 */
#include "mcp/stdio_transport.hpp"

#include <algorithm>
#include <deque>

#include <poll.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "mcp/texts.hpp"
#include "net/sse.hpp"

namespace tavrin::mcp {

namespace {

using process::IoStatus;

class StdioTransport final : public Transport {
public:
    StdioTransport(process::Child child, std::string server_id, std::chrono::milliseconds grace, size_t max_line)
        : m_child(std::move(child)), m_server_id(std::move(server_id)), m_grace(grace), m_framer(max_line)
    {
    }

    Result<Json> request(const Json& message, const Json& id, const Wait& wait) override
    {
        TRY(send(message, wait));
        for (;;) {
            auto next = TRY(next_message(wait, id));
            for (auto& m : next) {
                switch (m.kind) {
                case MessageKind::result:
                    // A result under another id is passed over, such as a late answer to a request
                    // that was given up earlier. On a match, any further messages from the same
                    // line are dropped.
                    if (m.id == id)
                        return std::move(m.payload);
                    break;
                case MessageKind::error:
                    // Without an id it answers the one request outstanding: the server
                    // could not read it.
                    if (m.id == id || m.id.is_null())
                        return fail(describe_error(m));
                    break;
                case MessageKind::request:
                    // Answered within the loop and under the same wait, because the server may
                    // need this reply before it can finish the pending request.
                    TRY(send(reply_to_request(m), wait));
                    break;
                case MessageKind::notification:
                    break;
                }
            }
        }
    }

    Result<void> notify(const Json& message, const Wait& wait) override { return send(message, wait); }

    void close(const Wait& wait) override
    {
        // Closing the input comes first, as it is the signal for the child to end by itself;
        // waiting before that would only use up the grace period.
        m_child.stdin_pipe().close();
        // The earlier limit counts: with a grace of 5 s and a deadline 2 s away, the wait is at
        // most 2 s.
        m_child.wait_until(std::min(wait.deadline, std::chrono::steady_clock::now() + m_grace), wait.stop);
        // Runs even if the child has ended, since processes it started may still be alive in its
        // group.
        m_child.kill_group();
    }

private:
    // Writes one line. While the child does not take it, its output is read on, so a
    // server that writes before it reads cannot stall the exchange.
    Result<void> send(const Json& message, const Wait& wait)
    {
        std::string line = dump_json(message);
        line.push_back('\n');
        std::string_view rest = line;
        auto& in = m_child.stdin_pipe();
        auto& out = m_child.stdout_pipe();
        for (;;) {
            // May take only part of the line; the loop goes on with the rest.
            auto taken = in.write_some(rest);
            if (!taken)
                return fail(fmt::format("could not write to the server: {}", ended_text()));
            rest.remove_prefix(*taken);
            // Tested before stop and deadline, so a line that was written completely counts as
            // sent even if the wait has just ended.
            if (rest.empty())
                return {};
            if (wait.stop.stop_requested())
                return fail(cancelled_error());
            if (wait.expired())
                return fail(timed_out_error(wait));
            pollfd fds[2] = {{in.fd(), POLLOUT, 0}, {out.fd(), POLLIN, 0}};
            // Slices of at most 100 ms let a stop request be noticed, as poll() itself does not
            // watch for it. remaining() is never below 1 ms, so the timeout cannot turn negative,
            // which would wait forever.
            auto slice = std::min<std::chrono::milliseconds>(wait.remaining(), std::chrono::milliseconds(100));
            // The output is the second entry so that it can be left out by count once it is
            // closed.
            int ready = ::poll(fds, out.is_open() ? 2 : 1, static_cast<int>(slice.count()));
            // A deadline of now takes only what is already there. The lines are queued for
            // next_message() and not handled here. POLLHUP is included so that a closed output is
            // noticed and ends the send.
            if (ready > 0 && out.is_open() && (fds[1].revents & (POLLIN | POLLHUP)))
                TRY(read_chunk(std::chrono::steady_clock::now(), wait));
        }
    }

    // The messages of the next complete line that is not blank. A line that does not
    // parse but plainly answers `pending` fails it: skipped, the request would wait for
    // an answer that has come already.
    Result<std::vector<Message>> next_message(const Wait& wait, const Json& pending)
    {
        for (;;) {
            // Queued lines come before any new read: the answer may already have arrived during
            // send(), and waiting for more output could then run into the deadline.
            while (!m_lines.empty()) {
                std::string line = std::move(m_lines.front());
                m_lines.pop_front();
                // The carriage return is in the set so that an empty line ending in CRLF also
                // counts as blank.
                if (line.find_first_not_of(" \t\r") == std::string::npos)
                    continue;
                auto parsed = parse_peer_json(line);
                if (!parsed && claims_answer_to(line, pending))
                    return fail(fmt::format("invalid message from the server: {}", parsed.error().message));
                if (!parsed || !claims_jsonrpc(*parsed)) {
                    std::string_view shown = line;
                    // Shortens the line for the log only, at a character boundary so that the cut
                    // does not split a UTF-8 sequence.
                    shown = shown.substr(0, utf8::floor_boundary(shown, texts::skipped_line_shown));
                    if (!parsed)
                        log::get(texts::log_target)
                            ->warn(fmt::runtime(texts::skipped_line), m_server_id, utf8::lossy(shown));
                    else
                        log::get(texts::log_target)
                            ->debug(fmt::runtime(texts::skipped_non_message), m_server_id, utf8::lossy(shown));
                    continue;
                }
                // One line may hold several messages, hence the list. Later lines stay queued.
                return read_messages(std::move(*parsed));
            }
            TRY(read_chunk(wait.deadline, wait));
        }
    }

    // Reads what the child wrote, waiting until `deadline`, and queues its complete lines.
    Result<void> read_chunk(SteadyTime deadline, const Wait& wait)
    {
        std::string chunk;
        switch (m_child.stdout_pipe().read_some(chunk, 65536, deadline, wait.stop)) {
        case IoStatus::ok:
            break;
        case IoStatus::eof:
            return fail(fmt::format("the server closed its output ({})", ended_text()));
        case IoStatus::timed_out:
            // A deadline earlier than the caller's is the brief look from send(), where finding
            // nothing is no failure. With the full deadline from next_message() the two are equal,
            // and the request has timed out.
            if (deadline < wait.deadline)
                return {};
            return fail(timed_out_error(wait));
        case IoStatus::stopped:
            return fail(cancelled_error());
        case IoStatus::error:
            return fail("reading from the server failed");
        }
        // A chunk can hold several lines or end in the middle of one. Each line is copied into the
        // queue because its view does not outlive this call.
        auto status = m_framer.feed(chunk, [this](std::string_view line) {
            m_lines.emplace_back(line);
            return true;
        });
        if (status == net::FeedStatus::overflow)
            return fail(fmt::format("a message from the server is longer than {} bytes", m_framer.limit()));
        return {};
    }

    // How the child ended, when it has (a closed pipe usually means it is ending).
    std::string ended_text()
    {
        // Waits up to half a second, as the pipe can close shortly before the exit status is
        // available. Error messages built with this text may be delayed by that long.
        auto status = m_child.wait_for(std::chrono::milliseconds(500));
        if (!status)
            return "the process is still running";
        // The signal is checked first, because an exit code says nothing about a process that was
        // killed.
        if (status->signal != 0)
            return fmt::format("the process was ended by signal {}", status->signal);
        return fmt::format("the process exited with code {}", status->code);
    }

    process::Child m_child;
    std::string m_server_id;
    std::chrono::milliseconds m_grace;
    net::LineFramer m_framer;
    // Complete lines not yet parsed, oldest first.
    std::deque<std::string> m_lines;
};

} // namespace

std::unique_ptr<Transport> make_stdio_transport(process::Child child, std::string server_id,
                                                std::chrono::milliseconds close_grace, size_t max_line)
{
    return std::make_unique<StdioTransport>(std::move(child), std::move(server_id), close_grace, max_line);
}

} // namespace tavrin::mcp
