#pragma once
// Plan mode of a chat turn: the model is asked for a numbered plan (in the automatic
// mode first whether the task needs one), the plan waits for the user's answer through
// respond_plan, and each approved step runs as an agent run of its own, followed by one
// summary run whose "done" ends the turn. The whole plan is one turn: a failed or
// cancelled step rolls everything back to before the user's message.
//
// Thread rules: runs on the turn's thread, like the rest of the chat turn. The plan is
// asked through agent::ask_and_wait (confirm_state.hpp), whose store lock is held only
// to file and to remove the plan's entry, never across the wait.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/loop/agent.hpp"
#include "app/chat/chat_session.hpp"
#include "app/chat/chat_turn.hpp"
#include "llm/call.hpp"
#include "session/flusher.hpp"

namespace tavrin::app {

struct AppContext;

// What every agent run of the turn is given besides its session and iteration limit.
struct TurnRunInput {
    llm::ModelEndpoint endpoint; // the resolved settings' api_base, model and api_key
    std::string work_dir;
    std::shared_ptr<const tools::ToolRegistry> tools;
    std::uint64_t max_iterations = 0;
    std::shared_ptr<persist::TurnFlusher> flusher; // none: nothing written during the run
};

// The next run of the turn: takes the turn's session (and its note of a condensation).
agent::AgentRunRequest turn_run_request(const TurnRunInput& input, PreparedTurn& turn, std::uint64_t max_iterations);

// "plan-<ms since 1970>-<ms modulo 9973>".
std::string plan_id_at(std::chrono::system_clock::time_point now);

// The iteration limits of a step run and of the summary run.
std::uint64_t plan_step_iterations(std::uint64_t max_iterations);
std::uint64_t plan_summary_iterations(std::uint64_t max_iterations);

struct PlanTurn {
    PlanMode mode = PlanMode::on; // on, or automatic (the model decides)
    std::string message;          // the user's message as received: the fallback plan's step
    std::optional<std::string> chat_id;
    TurnRunInput run;
};

enum class PlanModeEnd {
    direct_run, // the automatic decision said no: the caller runs the turn directly
    done,       // the turn has ended, events sent and the session stored or rolled back
};

// Runs the rest of the turn from the prepared session. After a rejection, the answer's
// time-out or a cancel during the wait nothing is rolled back and the pre-turn copy
// goes back into the store. Fails only when the plans' store lock is poisoned.
Result<PlanModeEnd> run_plan_mode(AppContext& app, PreparedTurn& turn, const PlanTurn& plan);

} // namespace tavrin::app
