#include "app/chat/event_pump.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "agent/cancel_flag.hpp"
#include "app/chat/generation_texts.hpp"
#include "app/dispatch/app_context.hpp"
#include "base/text.hpp"

namespace tavrin::app {

namespace {

using agent::AgentEvent;
using runtime::RecvStatus;

// Even odds, fresh on every pass.
bool coin()
{
    thread_local std::minstd_rand engine{std::random_device{}()};
    return std::bernoulli_distribution(0.5)(engine);
}

bool mentions_cancel(const std::string& text)
{
    const std::string lower = ascii_lower(text);
    for (auto word : texts::cancel_words)
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

void emit_error(EventSink& events, std::string message)
{
    emit_agent_event(events, AgentEvent{AgentEvent::Error{std::move(message)}});
}

// The next thing a pass takes: an event, the closed channel, or the cancel (stopped).
RecvStatus next_pass(agent::AgentEventReceiver& receiver, const agent::CancelFlag& cancel,
                     const std::stop_token& cancelled, AgentEvent& event)
{
    if (cancel.is_raised()) {
        if (coin())
            return RecvStatus::stopped;
        RecvStatus status = receiver.try_recv(event);
        return status == RecvStatus::timed_out ? RecvStatus::stopped : status; // nothing queued
    }
    // The token is requested when the flag goes up, which ends this wait.
    if (auto got = receiver.recv(cancelled)) {
        event = std::move(*got);
        return RecvStatus::value;
    }
    return cancel.is_raised() ? RecvStatus::stopped : RecvStatus::closed;
}

// The page's bounds (frontend/src/lib/tools/live-output.ts) in bytes that surely
// hold them: a UTF-16 unit is at most three bytes of UTF-8.
constexpr size_t k_page_head_bytes = 3 * 16384;
constexpr size_t k_page_tail_bytes = 3 * 49152;
// While this much waits for the page, live output waits before it goes, and what has
// come meanwhile joins it (up to k_join_bytes), to be thinned together.
constexpr size_t k_backlog_bytes = 2 * 1024 * 1024;
constexpr size_t k_join_bytes = 16 * 1024 * 1024;
constexpr auto k_backlog_wait = std::chrono::milliseconds(250);
constexpr auto k_backlog_poll = std::chrono::milliseconds(5);

// Waits, while the cancel flag is down, for the page to take what waits for it.
void wait_for_page(const EventSink& events, const agent::CancelFlag& cancel)
{
    const auto until = std::chrono::steady_clock::now() + k_backlog_wait;
    while (events.backlog() > k_backlog_bytes && !cancel.is_raised() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(k_backlog_poll);
}

std::mutex g_hook_mutex;
std::function<void()> g_after_done_hook;

void after_done()
{
    std::function<void()> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_after_done_hook;
    }
    if (hook)
        hook();
}

} // namespace

std::string thin_live_output(std::string text, size_t sent)
{
    const size_t head = sent >= k_page_head_bytes ? 0 : k_page_head_bytes - sent;
    if (text.size() <= head + k_page_tail_bytes)
        return text;
    // The tail begins with a whole line when it can, as the page cuts its own.
    size_t tail = text.size() - k_page_tail_bytes;
    if (size_t feed = text.rfind('\n', tail - 1); feed != std::string::npos && feed >= head)
        tail = feed + 1;
    if (tail <= head)
        return text;
    const auto feeds = static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(head),
                                                      text.begin() + static_cast<std::ptrdiff_t>(tail), '\n'));
    if (feeds == 0)
        return text; // one long line: the page cuts it itself
    std::string out;
    out.reserve(head + feeds + (text.size() - tail));
    out.append(text, 0, head);
    out.append(feeds, '\n');
    out.append(text, tail, std::string::npos);
    return out;
}

void set_after_done_hook_for_tests(std::function<void()> hook)
{
    std::lock_guard lock(g_hook_mutex);
    g_after_done_hook = std::move(hook);
}

void emit_agent_event(EventSink& events, const Json& payload)
{
    events.emit_agent_event(WrittenJson(sorted_keys(payload)));
}

void emit_agent_event(EventSink& events, const AgentEvent& event)
{
    events.emit_agent_event(WrittenJson(agent::serialize_agent_event(event)));
}

Json cancelled_payload()
{
    Json payload = Json::object();
    payload["message"] = std::string(texts::cancelled_message);
    payload["type"] = std::string(texts::cancelled_type);
    return payload;
}

void emit_cancelled_event(EventSink& events)
{
    emit_agent_event(events, cancelled_payload());
}

StreamEnd forward_run_events(EventSink& events, agent::AgentEventReceiver& receiver, runtime::Notify& cancel_notify,
                             agent::RunTask& run, const agent::CancelFlag& cancel, const DoneHandler& on_done,
                             const ErrorHandler& on_error)
{
    const std::stop_token cancelled = cancel.token();
    bool finished = false;                     // the run's done has come: it only has to end now
    std::optional<AgentEvent> ahead;           // taken while live output was joined
    std::map<std::string, size_t> output_sent; // bytes of live output per call
    for (;;) {
        AgentEvent event;
        RecvStatus status = RecvStatus::closed;
        if (ahead && !cancel.is_raised()) {
            event = std::move(*ahead);
            status = RecvStatus::value;
        } else if (!finished) {
            status = next_pass(receiver, cancel, cancelled, event);
        } else if (auto got = receiver.recv(std::stop_token{})) {
            // The run sends nothing after its done but returns; its end closes the channel.
            event = std::move(*got);
            status = RecvStatus::value;
        }
        ahead.reset();
        if (status == RecvStatus::value) {
            if (auto* output = std::get_if<AgentEvent::ToolOutput>(&event.value)) {
                // A page that is behind gets what has come meanwhile in one event, thinned.
                wait_for_page(events, cancel);
                AgentEvent next;
                while (output->text.size() < k_join_bytes && receiver.try_recv(next) == RecvStatus::value) {
                    auto* more = std::get_if<AgentEvent::ToolOutput>(&next.value);
                    if (!more || more->call_id != output->call_id || more->name != output->name) {
                        ahead = std::move(next);
                        break;
                    }
                    output->text += more->text;
                }
                size_t& sent = output_sent[output->call_id];
                const size_t size = output->text.size();
                output->text = thin_live_output(std::move(output->text), sent);
                sent += size;
                emit_agent_event(events, event);
            } else if (auto* done = std::get_if<AgentEvent::Done>(&event.value)) {
                finished = true;
                on_done(std::move(*done));
                after_done();
            } else if (auto* error = std::get_if<AgentEvent::Error>(&event.value); error && on_error) {
                on_error(std::move(*error));
            } else {
                emit_agent_event(events, event);
            }
            continue;
        }
        if (finished)
            return StreamEnd::closed;
        if (status == RecvStatus::stopped) {
            (void)cancel_notify.drain();
            emit_cancelled_event(events);
            receiver.close(); // what is still queued never reaches the interface
            run.request_stop();
            (void)run.join();
            return StreamEnd::cancelled;
        }
        // Closed: every event the run sent has been forwarded.
        if (cancel.is_raised()) {
            emit_cancelled_event(events);
            (void)run.join(); // past its last send; not stopped
            return StreamEnd::cancelled;
        }
        return StreamEnd::closed;
    }
}

PumpedRun pump_agent_run(EventSink& events, agent::AgentEventReceiver receiver, runtime::Notify& cancel_notify,
                         agent::RunTask run, const agent::CancelFlag& cancel, ForwardDone forward_done,
                         std::shared_ptr<std::atomic<int>> dones_due)
{
    bool done_passed = false;
    std::optional<AgentEvent::Done> held;
    std::optional<DoneDue> due;
    // The run reports a failed model call itself and then fails with the same text.
    std::vector<std::string> errors_sent;
    const StreamEnd stream = forward_run_events(
        events, receiver, cancel_notify, run, cancel,
        [&](AgentEvent::Done done) {
        done_passed = true;
        if (forward_done == ForwardDone::yes)
            emit_agent_event(events, AgentEvent{std::move(done)});
        else if (forward_done == ForwardDone::held) {
            held = std::move(done);
            if (!due)
                due.emplace(dones_due);
        }
        },
        [&](AgentEvent::Error error) {
        errors_sent.push_back(error.message);
        emit_agent_event(events, AgentEvent{std::move(error)});
    });
    if (stream == StreamEnd::cancelled)
        return {RunEnd::cancelled, std::nullopt};

    agent::RunTaskEnd end = run.join();
    if (!end.outcome) {
        emit_error(events, fmt::format(fmt::runtime(texts::agent_task_panicked), end.failure));
        return {RunEnd::failed, std::nullopt};
    }
    agent::AgentRunOutcome& outcome = *end.outcome;
    // Its done passed on, the run is over as the user saw it, whatever came after.
    if (done_passed)
        return {RunEnd::finished, std::move(outcome.session), std::move(held), std::move(due)};
    if (!outcome.result) {
        std::string text = std::move(outcome.result.error().message);
        if (cancel.is_raised() || mentions_cancel(text)) {
            emit_cancelled_event(events);
            return {RunEnd::cancelled, std::nullopt};
        }
        if (std::find(errors_sent.begin(), errors_sent.end(), text) == errors_sent.end())
            emit_error(events, std::move(text));
        return {RunEnd::failed, std::move(outcome.session)};
    }
    if (forward_done != ForwardDone::no) {
        const agent::AgentRunResult& summary = *outcome.result;
        AgentEvent::Done made{summary.response,
                              summary.iterations,
                              summary.input_tokens,
                              summary.output_tokens,
                              summary.context_tokens,
                              summary.context_limit,
                              false};
        if (forward_done == ForwardDone::held)
            return {RunEnd::finished, std::move(outcome.session), std::move(made), DoneDue(dones_due)};
        emit_agent_event(events, AgentEvent{std::move(made)});
    }
    return {RunEnd::finished, std::move(outcome.session)};
}

void emit_held_done(EventSink& events, PumpedRun& run)
{
    if (auto done = std::exchange(run.done, std::nullopt))
        emit_agent_event(events, AgentEvent{std::move(*done)});
    run.due.reset();
}

std::optional<agent::AgentSession> pump_agent_events(EventSink& events, agent::AgentEventReceiver receiver,
                                                     runtime::Notify& cancel_notify, agent::RunTask run,
                                                     const agent::CancelFlag& cancel, ForwardDone forward_done)
{
    return pump_agent_run(events, std::move(receiver), cancel_notify, std::move(run), cancel, forward_done).session;
}

agent::AgentEventReceiver connect_run(AppContext& app, agent::AgentRunRequest& request)
{
    auto [sender, receiver] = runtime::channel<AgentEvent>();
    request.events = std::move(sender);
    request.cancel = app.states.cancel.cancel_flag;
    request.pending_confirmations = app.states.confirm.pending_confirmations;
    request.allow_rules = app.states.confirm.allow_rules;
    return std::move(receiver);
}

PumpedRun run_and_pump_run(AppContext& app, agent::AgentRunRequest request, ForwardDone forward_done)
{
    const CancelState& cancel = app.states.cancel;
    agent::AgentEventReceiver receiver = connect_run(app, request);
    agent::RunTask run = agent::RunTask::spawn_agent_run(std::move(request));
    PumpedRun pumped = pump_agent_run(*app.events, std::move(receiver), *cancel.cancel_notify, std::move(run),
                                      *cancel.cancel_flag, forward_done, cancel.dones_due);
    // A run's thread and its events leave freed memory in the allocator's arenas, one
    // per thread that ever ran; given back, a long session does not grow by it.
    malloc_trim(0);
    return pumped;
}

std::optional<agent::AgentSession> run_and_pump(AppContext& app, agent::AgentRunRequest request,
                                                ForwardDone forward_done)
{
    return run_and_pump_run(app, std::move(request), forward_done).session;
}

} // namespace tavrin::app
