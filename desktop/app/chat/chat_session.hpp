#pragma once
// The agent session of one chat turn: found in memory, else in the chat's session
// folder, else rebuilt from the interface's transcript; cut back for a rewind; given the
// user's turn unless it resumes; and, beside it, what the end of the turn needs: the
// pre-turn copy (what goes back after a failed or cancelled run) and the turn flusher
// (how the session folder is written during and after the run).
//
// Thread rules: runs on the turn's thread. The store's lock is held only for the take;
// the session folder is read without a lock (a running turn of the same chat is ruled
// out by the busy flag, and the session commands by the lease).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat/chat_turn.hpp"
#include "app/dispatch/managed_states.hpp"
#include "session/agent_session.hpp"
#include "session/flusher.hpp"
#include "session/manifest.hpp"

namespace tavrin::app {

struct TurnSessionInput {
    std::optional<std::string> chat_id;  // trimmed and not empty, or none
    std::string work_dir;                // as the work-directory state holds it
    std::vector<HistoryMessage> history; // pictures already removed where they must not go
    std::string system_prompt;           // used only for a rebuilt session
    std::string user_text;               // the effective text of the turn
    std::vector<std::string> pictures;   // the pictures that go to the model
    bool resume = false;                 // honoured only when the session awaits an answer
    std::optional<std::string> rewind_to_user;
    bool rewind_drop = false;
};

struct PreparedTurn {
    persist::AgentSession session;  // for the run
    persist::AgentSession pre_turn; // the session as it was before this turn's user message
    // None without a chat id, with a blank work directory or an id no folder can be
    // formed from: then nothing is written during the turn.
    std::shared_ptr<persist::TurnFlusher> flusher;
    // Holds the chat id out of the store for the turn (empty without an id).
    SessionLease lease;
    // False when something stored in the session folder could not be read and could
    // not be kept beside either: then the turn writes nothing there (no flusher, no
    // save at its end).
    bool store_writes = true;
    // The session was condensed before the turn's next run (by plan mode's step before
    // its questions); that run reports it.
    bool condensed = false;
};

PreparedTurn prepare_turn_session(const AgentSessionStore& store, TurnSessionInput input);

// The usable items of the transcript as user and assistant messages (never tool calls
// or results); roles compared after ASCII lower-casing, other roles skipped.
void append_history(persist::AgentSession& session, const std::vector<HistoryMessage>& history);

// Cuts the session back to the last user message whose text (description lines
// dropped, trimmed) is `target`, dropping that message too with `drop`; the first
// message always stays, and without such a message nothing is cut. True when anything
// was removed.
bool rewind_session(persist::AgentSession& session, std::string_view target, bool drop);

// Whether `message` is the user message this turn would append.
bool is_same_user_turn(const llm::ChatMessage& message, std::string_view text,
                       const std::vector<std::string>& pictures);

} // namespace tavrin::app
