#pragma once
// The "agent-event" stream of a generation: the payload helpers every producer uses,
// and the event pump that a command (the chat turn, run_agent, run_suite) becomes
// while one of its agent runs works.
//
// A generation, as its command runs it:
//     auto busy = TRY(app.states.cancel.claim_generation()); // one at a time; drops a stale stop
//     ...                                                     // settings, tools, session
//     app.states.cancel.arm_run();                            // cancel flag down before the runs
//     auto session = run_and_pump(app, std::move(request), ForwardDone::yes);
//     ...                                                     // the busy claim ends with `busy`
//
// Thread rules: the emit helpers may be called from any thread. pump_agent_events and
// run_and_pump block their caller (a pool worker of an async command) until the run
// is over; they return only after the run's thread has ended, so nothing of a run is
// left when the command lets its busy claim go.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "agent/cancel_flag.hpp"
#include "agent/events.hpp"
#include "agent/loop/agent.hpp"
#include "agent/loop/run_task.hpp"
#include "app/dispatch/services.hpp"
#include "base/json.hpp"
#include "runtime/notify.hpp"

namespace tavrin::app {

struct AppContext;

// Whether the run's `done` events reach the interface, which ends its turn on one. A
// step of an approved plan is pumped with `no`. With `held` the pump emits no `done`
// but hands it back (PumpedRun::done) to a caller that stores the turn first: what
// the interface shows as done is on disk by then.
enum class ForwardDone { no, yes, held };

// `payload` as compact JSON text on "agent-event", the members of every object in
// ascending byte order of their keys (undeliverable: dropped, no log).
void emit_agent_event(EventSink& events, const Json& payload);
// The event's payload form (keys in byte order at every depth).
void emit_agent_event(EventSink& events, const agent::AgentEvent& event);

// {"message":"Generation cancelled by user.","type":"cancelled"}
Json cancelled_payload();
void emit_cancelled_event(EventSink& events);

// Forwards the run's events one by one in their order until the run ends or is
// cancelled, then says how it ended:
// - a cancel (the cancel flag raised, which cancel_generation does before it wakes the
//   notifier; a stored wake-up without the flag is no cancel): one "cancelled" payload;
//   events still queued are dropped, the run is stopped and waited for; nothing returned.
//   When the cancel and an event are both ready, either is taken first with even odds.
// - the channel closed while the flag is up: "cancelled", the run left to end; nothing.
// - the run's task failed (an exception escaped it): {"type":"error","message":"Agent
//   task panicked: task N panicked ..."}; nothing returned.
// - the run failed: with the flag up, or a text that mentions "cancelled"/"canceled"
//   in any letter case, "cancelled" and nothing; otherwise an "error" payload with the
//   text, and the run's session is returned.
// - the run succeeded: the session; with `forward_done` yes and no `done` seen, a
//   `done` made from the run's summary (hit_iteration_cap false) is emitted first.
// A run that has sent its `done` is finished: a cancel after it changes nothing (no
// "cancelled", nothing rolled back); the pump waits for the run to end.
// At most one final payload per run, and one "error" per failure: a failed run whose
// text the run itself already sent as an "error" event gets no second one. The pump
// takes the receiving side and the task over; `cancel_notify`'s wake-up that goes with
// a cancel is taken here.
std::optional<agent::AgentSession> pump_agent_events(EventSink& events, agent::AgentEventReceiver receiver,
                                                     runtime::Notify& cancel_notify, agent::RunTask run,
                                                     const agent::CancelFlag& cancel, ForwardDone forward_done);

// Tests: called on the pump's thread right after a run's `done` has been taken, before
// the run is joined and its command lets the busy claim go; empty: nothing.
void set_after_done_hook_for_tests(std::function<void()> hook);

// The forwarding part of the pump, for a command that judges the run's end itself (a
// suite step). Every event but `done` is emitted at once in its order; each `done` goes
// to `on_done` instead, and each "error" to `on_error` when one is given (a suite
// reports the step's failure in its own final payload). Ends
// - `closed` when the channel closed with the cancel flag down, or after a `done`
//   whatever the flag: the run is past its last send and not joined yet;
// - `cancelled` on a cancel, as pump_agent_events has it (one "cancelled" payload,
//   queued events dropped, the run stopped and joined), and when the channel closed
//   while the flag was up ("cancelled", the run joined).
enum class StreamEnd { closed, cancelled };
using DoneHandler = std::function<void(agent::AgentEvent::Done done)>;
using ErrorHandler = std::function<void(agent::AgentEvent::Error error)>;
StreamEnd forward_run_events(EventSink& events, agent::AgentEventReceiver& receiver, runtime::Notify& cancel_notify,
                             agent::RunTask& run, const agent::CancelFlag& cancel, const DoneHandler& on_done,
                             const ErrorHandler& on_error = {});

// A running tool's output as the page keeps it: its first 16,384 and its last 49,152
// UTF-16 units, and how many line feeds lie between. `text` (whole lines) follows
// `sent` bytes of the same call's output. When it is long, its middle, which the page
// can neither show nor keep, becomes its line feeds alone, so that what the page
// keeps is what it would have kept of the whole text; a shorter text is unchanged.
std::string thin_live_output(std::string text, size_t sent);

// How a pumped run ended, for callers that must tell a finished run from a failed one
// (an ordinary error gives its session back too, but the chat turn rolls it back).
enum class RunEnd { finished, failed, cancelled };

// Counts a `done` held back while its turn is stored (CancelState::dones_due), from
// when the pump takes it until it is sent or dropped: a window closed meanwhile waits
// for it, so the page never stores a finished turn as stopped. Move-only.
class DoneDue {
public:
    explicit DoneDue(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count))
    {
        if (m_count)
            m_count->fetch_add(1);
    }
    DoneDue(DoneDue&& other) noexcept : m_count(std::exchange(other.m_count, nullptr)) {}
    DoneDue& operator=(DoneDue&&) = delete;
    DoneDue(const DoneDue&) = delete;
    ~DoneDue()
    {
        if (m_count)
            m_count->fetch_sub(1);
    }

private:
    std::shared_ptr<std::atomic<int>> m_count;
};

struct PumpedRun {
    RunEnd end = RunEnd::failed;
    std::optional<agent::AgentSession> session; // as pump_agent_events returns it
    // With ForwardDone::held, the `done` the interface is still to get (the run's own,
    // or the one made from its summary); emit_held_done sends it.
    std::optional<agent::AgentEvent::Done> done;
    std::optional<DoneDue> due; // while `done` waits
};

// Emits `run.done` when there is one, once.
void emit_held_done(EventSink& events, PumpedRun& run);

// pump_agent_events with the way the run ended. A held `done` is counted in
// `dones_due` (when given) from the moment it is taken.
PumpedRun pump_agent_run(EventSink& events, agent::AgentEventReceiver receiver, runtime::Notify& cancel_notify,
                         agent::RunTask run, const agent::CancelFlag& cancel, ForwardDone forward_done,
                         std::shared_ptr<std::atomic<int>> dones_due = nullptr);

// The request's shared handles of the managed states (cancel flag, pending
// confirmations, allow rules) and its event sender filled in; the receiving side.
agent::AgentEventReceiver connect_run(AppContext& app, agent::AgentRunRequest& request);

// One agent run of a generation: creates the run's channel, hands the request the
// shared handles of the managed states (cancel flag, pending confirmations, allow
// rules) and the sender, spawns agent_run and pumps it. The caller has claimed the
// generation and armed the cancel flag; it fills in the rest of the request.
std::optional<agent::AgentSession> run_and_pump(AppContext& app, agent::AgentRunRequest request,
                                                ForwardDone forward_done);
// The same with the way the run ended.
PumpedRun run_and_pump_run(AppContext& app, agent::AgentRunRequest request, ForwardDone forward_done);

} // namespace tavrin::app
