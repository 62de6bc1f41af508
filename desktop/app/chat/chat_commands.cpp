// send_message: the entry that takes the interface's request to the chat turn.
#include "app/chat/chat_turn.hpp"
#include "app/chat/generation_texts.hpp"
#include "app/dispatch/app_context.hpp"

namespace tavrin::app {

namespace {

// Keeps the order of the entries and copies roles unchecked; append_history() is what skips empty
// or unknown ones.
std::vector<HistoryMessage> read_history(const std::vector<ArgValues>& entries)
{
    std::vector<HistoryMessage> out;
    out.reserve(entries.size());
    for (const auto& entry : entries)
        out.push_back({entry.text("role"), entry.text("content"), entry.opt_texts("images")});
    return out;
}

// Optional arguments stay optional, so the turn can tell an absent one from a given one. Without
// "history" the request keeps its default.
SendMessageRequest read_request(const ArgValues& args)
{
    SendMessageRequest request;
    request.message = args.text("message");
    request.images = args.opt_texts("images");
    if (auto history = args.opt_records("history"))
        request.history = read_history(*history);
    request.plan_mode = args.opt_text("planMode");
    request.profile_id = args.opt_text("profileId");
    request.model = args.opt_text("model");
    request.chat_session_id = args.opt_text("chatSessionId");
    request.resume = args.opt_flag("resume");
    request.rewind_to_user = args.opt_text("rewindToUser");
    request.rewind_drop = args.opt_flag("rewindDrop");
    request.recording = args.opt_flag("recording");
    return request;
}

} // namespace

// An absent mode and an unrecognised text both give automatic, so a misspelt mode is not reported
// as an error.
PlanMode plan_mode_of(const std::optional<std::string>& plan_mode)
{
    if (plan_mode == texts::plan_mode_on)
        return PlanMode::on;
    if (plan_mode == texts::plan_mode_off)
        return PlanMode::off;
    return PlanMode::automatic;
}

// The turn is a parameter, so another one can be bound behind the same argument reading. The
// closure owns it, a failure passes through as the command's error, and success answers with an
// empty Json.
CommandBody send_message_entry(ChatTurn turn)
{
    return [turn = std::move(turn)](AppContext& app, const ArgValues& args) -> Result<Json> {
        TRY(turn(app, read_request(args)));
        return Json();
    };
}

void bind_chat_commands(CommandTable& table)
{
    table.bind("send_message", send_message_entry(send_message_turn));
}

} // namespace tavrin::app
