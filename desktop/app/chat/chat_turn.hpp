#pragma once
// send_message: its entry (chat_commands.cpp) decodes the interface's request into a
// SendMessageRequest and hands it to the chat turn, which runs the whole request and
// says only whether it succeeded; everything it shows on the way goes out as
// "agent-event" payloads (event_pump.hpp).
//
// The turn is the ChatTurn the table was built with: bind_chat_commands binds
// send_message_turn (chat_turn.cpp); tests bind turns of their own with
// send_message_entry.
//
// Thread rules: the turn runs on the pool worker of the send_message task, for as long
// as the request takes; the request is its own from the call on.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/command_table.hpp"
#include "base/error.hpp"

namespace tavrin::app {

struct AppContext;

// One entry of the interface's transcript.
struct HistoryMessage {
    std::string role; // "user" or "assistant" as the interface sends it
    std::string content;
    std::optional<std::vector<std::string>> images; // data URLs
};

// The decoded arguments in their order; what the interface left out (or sent as null)
// is absent here too.
struct SendMessageRequest {
    std::string message;
    std::optional<std::vector<std::string>> images; // data URLs ("data:image/...")
    std::optional<std::vector<HistoryMessage>> history;
    std::optional<std::string> plan_mode;
    std::optional<std::string> profile_id;
    std::optional<std::string> model;
    std::optional<std::string> chat_session_id;
    std::optional<bool> resume;
    std::optional<std::string> rewind_to_user;
    std::optional<bool> rewind_drop;
    std::optional<bool> recording;
};

enum class PlanMode { automatic, on, off };

// Exactly "on" or "off"; anything else (absent, "ON", " on") is automatic.
PlanMode plan_mode_of(const std::optional<std::string>& plan_mode);

// Only true turns an option on.
inline bool option_on(const std::optional<bool>& option)
{
    return option.value_or(false);
}

// The turn: success is answered with null, an error with its text unchanged.
using ChatTurn = std::function<Result<void>(AppContext& app, SendMessageRequest request)>;

// The application's turn.
Result<void> send_message_turn(AppContext& app, SendMessageRequest request);

// The body of send_message over `turn`: reads the decoded arguments and awaits it.
CommandBody send_message_entry(ChatTurn turn);

} // namespace tavrin::app
