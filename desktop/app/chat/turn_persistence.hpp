#pragma once
// The end of a chat turn: a finished run's session is saved whole into the chat's
// session folder and goes back into the store; a failed or cancelled run has the
// folder rolled back to the pre-turn state and the pre-turn copy goes back instead.
// Without a chat id nothing is written, rolled back or stored.
//
// Thread rules: the turn's own thread, after its run has ended (the turn flusher's lock
// is then free). Nothing here fails: problems are warnings.

#include <optional>
#include <string>

#include "app/chat/chat_session.hpp"
#include "app/chat/event_pump.hpp"
#include "base/error.hpp"
#include "session/agent_session.hpp"
#include "session/manifest.hpp"

namespace tavrin::app {

// Saves `session` into work_dir/.tavrin/sessions/<chat_id> as one commit, with the
// checkpoint of its epoch when that is past the stored manifest's committed epoch
// (persist::save_finished_turn). A blank work directory does nothing; an id no folder
// can be formed from is logged. The manifest written, or why nothing was (a failed
// save is logged too).
Result<persist::Manifest> persist_agent_session(const std::string& work_dir, const std::string& chat_id,
                                                const persist::AgentSession& session);

// `end` and `after` as the pump gave them. Ends the turn's lease in every case.
void end_turn(PreparedTurn& turn, const std::optional<std::string>& chat_id, const std::string& work_dir, RunEnd end,
              std::optional<persist::AgentSession> after);

} // namespace tavrin::app
