/*
 * Drives one agent run from the first model call to the final answer. Each iteration condenses and
 * repairs the messages, streams a reply on a separate thread while relaying its tokens, then
 * either finishes or takes the requested tool calls one after another through duplicate guard,
 * lookup, argument parsing, gate and execution. Results go back into the session as tool messages,
 * which the next model call sees. At the iteration cap a last call without tools asks for a
 * closing answer. The session, the token totals and the guard are touched on the run's thread;
 * helper threads get copies or shared handles.
 */
#include "agent/loop/agent_loop.hpp"

#include <thread>

#include <fmt/format.h>

#include "agent/agent_texts.hpp"
#include "agent/confirm/confirm_gate.hpp"
#include "agent/loop/agent_admission.hpp"
#include "agent/loop/agent_condense.hpp"
#include "agent/loop/agent_result.hpp"
#include "agent/loop/relay.hpp"
#include "agent/loop/text_tool_calls.hpp"
#include "agent/loop/tool_output.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "context/context_repair.hpp"
#include "runtime/pool.hpp"
#include "tools/registry/arms.hpp"
#include "tools/registry/executor.hpp"
#include "tools/registry/tool_definition.hpp"

namespace tavrin::agent {
namespace {

using llm::ChatMessage;
using llm::Role;

Error cancelled_error()
{
    return Error(std::string(texts::cancelled), error_code::cancelled);
}

// State of a single run. It refers to the caller's request and session instead of copying them, so
// both must outlive it. Counters and guard start fresh with the object and are not reset, so run()
// is meant to be called once.
class TurnLoop {
public:
    TurnLoop(AgentRunRequest& request, std::stop_token stop)
        : m_req(request), m_stop(std::move(stop)),
          m_session(request.session), m_endpoint{request.api_base, request.model, request.api_key},
          m_clock(request.options.clock ? *request.options.clock : Clock::system())
    {
    }

    // Leaves with a result on an answer, an empty reply or the cap, and with an error on
    // cancellation or a failed model call. A failed tool does not end the loop: its error becomes
    // a result the model can react to.
    Result<AgentRunResult> run()
    {
        set_up();
        for (;;) {
            // Tested before counting: with a maximum of 3, indices 0, 1 and 2 run and the fourth
            // pass makes the closing call. A maximum of 0 goes straight there.
            if (m_counter >= m_req.max_iterations)
                return cap_path();
            const std::uint64_t index = m_counter++;
            // The cancel flag is announced with an Error event, whereas the stop token ends the
            // run through check_stop without one.
            if (m_req.cancel && m_req.cancel->is_raised()) {
                reset_soft_compact(*m_soft);
                send(AgentEvent::Error{std::string(texts::cancelled)});
                return fail(cancelled_error());
            }
            TRY(check_stop());
            m_session.iteration = index;
            log::get(texts::log_target)->info("agent loop iteration={} msg_count={}", index, m_session.messages.size());

            CondenseOptions condense{m_req.options.condensation_timeout, m_req.options.call};
            auto step = TRY(condensation_step(m_session, m_thresholds, *m_soft, m_endpoint, condense, m_stop));
            // Flushes even when nothing was condensed, since the step may have repaired messages.
            // Doing it before the model call keeps that state saved if the call fails.
            if (step.over_hard)
                flush();
            // Comes before the estimate so that the reported size and the request are based on the
            // same messages.
            repair_tool_call_blocks(m_session.messages);

            const std::uint64_t context_tokens = estimate_tokens(m_session.messages);
            // The whole context is sent with each call and therefore counted each time: contexts
            // of 1000 and 1500 tokens add up to 2500.
            m_input_tokens += context_tokens;
            send_usage(index + 1, context_tokens, step.compacted || (index == 0 && m_req.options.condensed_before));

            auto reply = TRY(model_call(m_request_tools, loop_max_tokens, context_tokens));
            // A reply may carry its tool calls as plain text; these are turned into regular calls,
            // using the tool definitions, before the kind of reply is decided.
            auto outcome = recover_text_tool_calls(std::move(reply), m_definitions);
            if (auto* failed = std::get_if<ModelReply::Failed>(&outcome.value))
                return fail(failed->message);
            if (auto* answer = std::get_if<ModelReply::Answer>(&outcome.value)) {
                // An empty answer still ends the run successfully but leaves no assistant message
                // behind.
                m_output_tokens += estimate_text_tokens(answer->text);
                if (!answer->text.empty())
                    m_session.messages.push_back(ChatMessage::text(Role::assistant, answer->text));
                return finish(answer->text, index + 1, false);
            }
            if (std::holds_alternative<ModelReply::Empty>(outcome.value))
                return finish({}, index + 1, false);

            auto& calls = std::get<ModelReply::ToolCalls>(outcome.value);
            TRY(handle_tool_calls(calls));
            end_iteration(index);
        }
    }

private:
    // Must run before the first iteration: it builds the tool list sent with requests, the
    // thresholds, the condensation state and the gate's context. The gate gets a pointer to the
    // request's event sender, so the request must stay in place during the run.
    void set_up()
    {
        m_definitions = m_req.tools ? tools::tool_definitions(*m_req.tools) : std::vector<tools::ToolDefinition>{};
        for (const auto& d : m_definitions) {
            Json function = Json::object();
            function["name"] = d.name;
            function["description"] = d.description;
            function["parameters"] = d.parameters;
            m_request_tools->push_back(Json{{"type", "function"}, {"function", std::move(function)}});
        }
        m_budget = context_budget_for_model(m_req.model);
        m_thresholds = context_thresholds(m_budget);
        m_soft = std::make_shared<SoftCompaction>();
        // Done before the first estimate, so the promoted text counts towards the context size.
        if (m_session.layers)
            promote_archived_context(m_session);
        m_gate.work_dir = m_req.work_dir;
        m_gate.allow_rules = m_req.allow_rules;
        m_gate.pending = m_req.pending_confirmations;
        m_gate.events = &m_req.events;
        m_gate.timeout = m_req.options.confirmation_timeout;
        m_gate.stop = m_stop;
    }

    Result<void> check_stop() const
    {
        if (m_stop.stop_requested())
            return fail(cancelled_error());
        return {};
    }

    template<class E>
    void send(E event) const
    {
        send_event(m_req.events, AgentEvent{std::move(event)});
    }

    std::optional<LayerStats> layer_stats(std::uint64_t limit) const
    {
        if (!m_session.layers)
            return std::nullopt;
        return estimate_message_tokens(*m_session.layers, m_session.messages, limit);
    }

    void send_usage(std::uint64_t iteration, std::uint64_t context_tokens, bool compacted) const
    {
        send(AgentEvent::Usage{iteration, m_input_tokens, m_output_tokens, context_tokens, m_budget, compacted,
                               layer_stats(m_budget)});
    }

    // The stop test sits here so that callers can flush at any point without writing after a stop.
    void flush() const
    {
        if (m_req.turn_flusher && !m_stop.stop_requested())
            m_req.turn_flusher(m_session);
    }

    // One streamed model call: the stream runs on a thread of its own while this one
    // relays it. `background_size` set: the background condensation check runs once the
    // stream has started. Without `await_end` the stream is told to stop once the reply
    // is in, so its thread ends at once whatever the server still holds open.
    enum class StreamEnd { await_end, stop_after_reply };
    // Blocks until the reply is complete or the run is stopped, and joins the stream's thread
    // before it returns on either path. The session itself is not changed here; the caller decides
    // what to record.
    Result<StreamOutcome> model_call(const std::optional<std::vector<Json>>& request_tools, std::uint64_t max_tokens,
                                     std::optional<std::uint64_t> background_size, StreamEnd end = StreamEnd::await_end)
    {
        auto [tx, rx] = runtime::channel<llm::StreamEvent>();
        std::stop_source stream_stop;
        // The stream listens to its own stop source instead of the run's token, because it has to
        // end in two cases: when the run stops, and when the reply is in and the caller does not
        // wait for the end.
        llm::CallOptions call = m_req.options.call;
        call.stop = stream_stop.get_token();
        auto failure = std::make_shared<std::optional<std::string>>();
        // The thread works on copies of endpoint, messages and tools. Exceptions are caught inside
        // it, since one that escaped a thread function would terminate the process; the text
        // travels back through the shared failure slot.
        std::jthread task([endpoint = m_endpoint, messages = m_session.messages, request_tools, max_tokens,
                           tx = std::move(tx), call, failure]() mutable {
            try {
                stream_task(std::move(endpoint), std::move(messages), std::move(request_tools), max_tokens,
                            std::move(tx), std::move(call));
            } catch (const std::exception& e) {
                report_caught_exception();
                *failure = e.what();
            } catch (...) {
                report_caught_exception();
                *failure = "unknown exception";
            }
        });
        // A stopped run stops listening and stops the stream with it.
        std::atomic<bool> relay_stop{false};
        // Runs immediately if the stop was requested already. The flag and the stop source it
        // refers to are declared earlier and so outlive it.
        std::stop_callback on_stop(m_stop, [&] {
            relay_stop.store(true);
            stream_stop.request_stop();
        });

        if (background_size)
            start_background_condensation(m_session, m_thresholds, m_soft, m_endpoint,
                                          CondenseOptions{m_req.options.condensation_timeout, m_req.options.call},
                                          *background_size);

        const AgentEventSender& events = m_req.events;
        auto sink = [&events](RelayEvent event) {
            if (auto* token = std::get_if<TokenEvent>(&event))
                send_event(events, AgentEvent{AgentEvent::Token{std::move(token->text)}});
            else
                send_event(events, AgentEvent{AgentEvent::Error{std::get<ErrorEvent>(event).message}});
        };
        StreamOutcome reply = relay_stream(rx, sink, relay_stop);
        if (end == StreamEnd::stop_after_reply)
            stream_stop.request_stop();
        // Joining first makes it sound to read the failure slot without a lock, as the writing
        // thread has ended.
        task.join();
        // Checked before the failure, so a stream that broke off because of the stop is reported
        // as cancelled and not as a failed task.
        TRY(check_stop());
        if (*failure)
            return failf(fmt::runtime(texts::stream_task_failed), **failure);
        return reply;
    }

    Result<void> handle_tool_calls(const ModelReply::ToolCalls& calls)
    {
        m_output_tokens += estimate_text_tokens(calls.text);
        std::vector<llm::ToolCall> recorded;
        for (const auto& c : calls.calls)
            recorded.push_back(llm::ToolCall{c.id, "function", llm::FunctionCall{c.name, c.arguments}});
        // The assistant message with the complete list of calls goes in before any result, so each
        // tool message follows the request it answers by id.
        m_session.messages.push_back(
            ChatMessage{Role::assistant, llm::Content::text(calls.text), std::move(recorded), std::nullopt});
        // Clears the demand but not the streak: one blocked call in the last reply and another at
        // the start of this one make two in a row.
        m_guard.clear_demand();
        for (const auto& call : calls.calls)
            TRY(admit_tool_call(call));
        return {};
    }

    // Takes one call through to its result. Each path that returns success has recorded exactly
    // one tool message and sent one ToolDone event; an error return, as after a stop, records
    // nothing and ends the run.
    Result<void> admit_tool_call(const GatheredToolCall& call)
    {
        send(AgentEvent::ToolStart{call.name, call.id});
        const std::string key = duplicate_key(call.name, call.arguments);
        // Comes before lookup and parsing, so repeated calls to an unknown tool or with malformed
        // arguments are caught as well.
        if (m_guard.check(key, call.name, m_clock.steady_now())) {
            record_result(call, duplicate_object(call.name), false);
            return {};
        }
        const tools::ToolEntry* entry = nullptr;
        if (m_req.tools) {
            auto it = m_req.tools->find(call.name);
            if (it != m_req.tools->end())
                entry = &it->second;
        }
        if (!entry) {
            record_result(call, unknown_tool_object(call.name), true);
            return {};
        }
        auto parsed = parse_arguments(call.arguments);
        if (!parsed) {
            record_result(call, invalid_arguments_object(parsed.error().message), true);
            return {};
        }
        // May wait for the user's confirmation, up to the gate's timeout. The gate hands back the
        // arguments to run with, and those are used below instead of the parsed ones.
        auto decision =
            TRY(gate_tool_call(m_gate, GateCall{call.id, call.name}, *entry, prepare_arguments(std::move(*parsed))));
        // A stop that arrived during that wait must keep the tool from starting.
        TRY(check_stop());
        if (auto* denied = std::get_if<GateDenied>(&decision)) {
            // Nothing ran: the interface is told so, the model gets the denial object.
            const auto summary =
                denied->why == ConfirmAnswer::timed_out ? texts::summary_timed_out : texts::summary_refused;
            record_result(call, std::move(denied->result), true, NotRun{std::string(summary)});
            return {};
        }
        if (auto* refused = std::get_if<GateRefused>(&decision)) {
            record_result(call, Json{{"error", refused->message}}, true);
            return {};
        }
        Json result = execute(call, *entry, std::move(std::get<GateAllowed>(decision).arguments));
        // A tool that was running when the stop came has its result dropped, so nothing is added
        // to the session after the stop.
        TRY(check_stop());
        record_result(call, std::move(result), true);
        return {};
    }

    // Runs the tool on this thread while a pool task forwards its live output as events. A failure
    // is returned as an error object, so the caller handles both outcomes alike.
    Json execute(const GatheredToolCall& call, const tools::ToolEntry& entry, Json arguments)
    {
        auto [tx, rx] = runtime::channel<std::string>();
        auto chunks = std::make_shared<runtime::Receiver<std::string>>(std::move(rx));
        // The forwarder owns a copy of the sender because it can still be sending after this
        // method has returned.
        AgentEventSender events = m_req.events;
        ToolOutputSink sink = [events](ToolOutputEvent e) {
            return events.send(
                AgentEvent{AgentEvent::ToolOutput{std::move(e.name), std::move(e.call_id), std::move(e.text)}});
        };
        runtime::post([name = call.name, id = call.id, chunks, sink] {
            forward_tool_output(name, id, std::move(*chunks), sink);
        });

        Result<tools::ToolResult> outcome;
        const auto* builtin = std::get_if<tools::BuiltinTool>(&entry);
        // Only the command tool gets the output channel and reacts to the cancel flag while
        // running. For other tools a raised flag takes effect at the next iteration head.
        if (builtin && builtin->kind == tools::ToolKind::run_command) {
            // The command dies on the cancel flag as well as on the run's own stop.
            std::stop_source command_stop;
            std::stop_callback on_run_stop(m_stop, [&command_stop] { command_stop.request_stop(); });
            // Optional because a stop_callback can be neither moved nor assigned and is needed
            // only when there is a flag. Like the one above it refers to command_stop and is
            // destroyed before it.
            std::optional<std::stop_callback<std::function<void()>>> on_cancel;
            if (m_req.cancel)
                on_cancel.emplace(m_req.cancel->token(),
                                  std::function<void()>([&command_stop] { command_stop.request_stop(); }));
            tools::ToolContext context{builtin->work_dir, command_stop.get_token(), &tx};
            outcome = tools::run_command(arguments, context);
        } else {
            outcome = tools::execute_tool(entry, std::move(arguments), tools::ExecuteOptions{m_stop, nullptr});
        }
        tx.reset(); // the forwarder ends once it has sent what it got
        if (!outcome)
            return tool_error_object(outcome.error());
        return tools::to_json(*outcome);
    }

    // Summary for a call that was denied. Its presence makes record_result report failure with
    // this text instead of deriving both from the content.
    struct NotRun {
        std::string summary;
    };

    void record_result(const GatheredToolCall& call, Json result, bool shape, std::optional<NotRun> not_run = {})
    {
        if (shape)
            shape_result(result, call.name);
        std::string content = result_content(result);
        // Built before the content is moved into the session message below, since summary and
        // success are read from it.
        AgentEvent::ToolDone done =
            not_run ? AgentEvent::ToolDone{call.name, call.id, false, std::move(not_run->summary), std::nullopt}
                    : AgentEvent::ToolDone{call.name, call.id, done_success(content), done_summary(content),
                                           done_metrics(result)};
        m_session.messages.push_back(ChatMessage::text(Role::tool, std::move(content), call.id));
        // What the interface shows as done is in the journal by then; the calls of the
        // reply still pending are stubbed by the load's repair.
        flush();
        send(std::move(done));
    }

    void end_iteration(std::uint64_t index)
    {
        // The notice is added as a user message after the reply's tool results, so the next model
        // call reads it last. It takes two blocked calls in a row to get here.
        if (m_guard.demand_final_answer())
            m_session.messages.push_back(ChatMessage::text(Role::user, std::string(texts::repeat_notice)));
        flush();
        // Reports the context as grown by the tool results. The input total stays unchanged until
        // the next call really sends it.
        send_usage(index + 1, estimate_tokens(m_session.messages), false);
        m_guard.clear_demand();
    }

    Result<AgentRunResult> finish(std::string response, std::uint64_t iterations, bool hit_cap)
    {
        AgentRunResult result = done_event(std::move(response), iterations, m_input_tokens, m_output_tokens,
                                           m_session.messages, m_req.model);
        send(AgentEvent::Done{result.response, result.iterations, result.input_tokens, result.output_tokens,
                              result.context_tokens, result.context_limit, hit_cap});
        return result;
    }

    // Asks for a closing answer in a user message that stays in the session. The background check
    // is left out, as no further iteration would use its summary.
    Result<AgentRunResult> cap_path()
    {
        m_session.messages.push_back(ChatMessage::text(Role::user, std::string(texts::cap_message)));
        const std::uint64_t context_tokens = estimate_tokens(m_session.messages);
        m_input_tokens += context_tokens;
        send_usage(m_req.max_iterations, context_tokens, false);
        // No tool list is sent, and the stream is told to stop once the reply is in, so the run
        // does not wait on a connection kept open.
        auto reply = TRY(model_call(std::nullopt, final_call_max_tokens, std::nullopt, StreamEnd::stop_after_reply));
        auto outcome = recover_text_tool_calls(std::move(reply), m_definitions);
        std::string response;
        if (auto* failed = std::get_if<ModelReply::Failed>(&outcome.value))
            return fail(failed->message);
        if (auto* answer = std::get_if<ModelReply::Answer>(&outcome.value)) {
            response = answer->text;
            m_output_tokens += estimate_text_tokens(response);
        } else if (auto* calls = std::get_if<ModelReply::ToolCalls>(&outcome.value)) {
            // Calls requested in spite of that are not run; only the text that came with them
            // becomes the response.
            response = calls->text;
            m_output_tokens += estimate_text_tokens(response);
        } else {
            // An empty reply is replaced by a fixed text, so the user sees why the run ended.
            response = std::string(texts::cap_empty_response);
        }
        return finish(std::move(response), m_req.max_iterations, true);
    }

    AgentRunRequest& m_req;
    std::stop_token m_stop;
    AgentSession& m_session;
    llm::ModelEndpoint m_endpoint;
    const Clock& m_clock;

    // Engaged from the start so that set_up can append to it. A run without tools therefore passes
    // an empty list, which differs from the nullopt of the closing call.
    std::optional<std::vector<Json>> m_request_tools{std::in_place};
    std::vector<tools::ToolDefinition> m_definitions;
    std::uint32_t m_budget = 0;
    ContextThresholds m_thresholds;
    // Shared with the background task, which may finish after the run has ended.
    std::shared_ptr<SoftCompaction> m_soft;
    DuplicateGuard m_guard;
    GateContext m_gate;
    std::uint64_t m_counter = 0;
    // Sums of local estimates, not figures reported by the server.
    std::uint64_t m_input_tokens = 0;
    std::uint64_t m_output_tokens = 0;
};

} // namespace

Result<AgentRunResult> agent_loop(AgentRunRequest& request, std::stop_token stop)
{
    TurnLoop loop(request, std::move(stop));
    return loop.run();
}

} // namespace tavrin::agent
