// The chat turn of send_message: one generation from the claim of the busy flag to the
// end of its run, every rejection before the run starts.
#include "app/chat/chat_turn.hpp"

#include "agent/cancel_flag.hpp"
#include "agent/workspace/workspace.hpp"
#include "app/chat/chat_images.hpp"
#include "app/chat/chat_session.hpp"
#include "app/chat/chat_texts.hpp"
#include "app/chat/event_pump.hpp"
#include "app/chat/plan_mode.hpp"
#include "app/chat/run_settings.hpp"
#include "app/chat/turn_persistence.hpp"
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/texts.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "config/credentials.hpp"
#include "config/load.hpp"
#include "session/flusher.hpp"
#include "tools/registry/tool_entry.hpp"

namespace tavrin::app {

namespace {

std::optional<std::string> trimmed(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    std::string_view t = utf8::trim_white_space(*text);
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

// No earlier picture reaches a model that does not take pictures.
std::vector<HistoryMessage> history_for_model(std::optional<std::vector<HistoryMessage>> history, bool with_pictures)
{
    std::vector<HistoryMessage> out = std::move(history).value_or(std::vector<HistoryMessage>{});
    if (!with_pictures)
        for (auto& item : out)
            item.images.reset();
    return out;
}

} // namespace

Result<void> send_message_turn(AppContext& app, SendMessageRequest request)
{
    GenerationGuard busy = TRY(app.states.cancel.claim_generation());
    // A stop asked for between turns is dropped here; one asked for while the turn is
    // still being prepared stays up and ends the run before its first model call.
    const std::shared_ptr<agent::CancelFlag> cancel = app.states.cancel.arm_run();

    const config::TavrinConfig config = TRY(config::load_config());
    const config::LlmSettings settings = TRY(resolve_run_settings(config, request.profile_id, request.model));

    const std::vector<std::string> images = request.images.value_or(std::vector<std::string>{});
    TurnImages turn_images = TRY(image_step(request.message, images, settings.model, config.local_vision, *app.events,
                                            app.chat_bounds.vision_budget));

    const PlanMode plan_mode = plan_mode_of(request.plan_mode);
    const std::optional<std::string> chat_id = trimmed(request.chat_session_id);
    const std::string work_dir = TRY(app.states.work_dir.get());
    if (option_on(request.recording))
        log::get(texts::commands_target)->info(chat_texts::log_recording);

    auto tools = run_tools(config, work_dir, *cancel);
    std::string system_prompt = agent::build_workspace_context(work_dir, *tools);

    TurnSessionInput input;
    input.chat_id = chat_id;
    input.work_dir = work_dir;
    input.history = history_for_model(std::move(request.history), turn_images.pictures_to_model);
    input.system_prompt = std::move(system_prompt);
    input.user_text = std::move(turn_images.user_text);
    input.pictures = std::move(turn_images.pictures);
    input.resume = option_on(request.resume);
    input.rewind_to_user = std::move(request.rewind_to_user);
    input.rewind_drop = option_on(request.rewind_drop);
    PreparedTurn turn = prepare_turn_session(app.states.sessions, std::move(input));

    TurnRunInput run_input{{settings.api_base, settings.model, settings.api_key},
                           work_dir,
                           tools,
                           config.max_iterations,
                           turn.flusher};
    if (plan_mode != PlanMode::off) {
        PlanTurn plan{plan_mode, request.message, chat_id, run_input};
        if (TRY(run_plan_mode(app, turn, plan)) == PlanModeEnd::done)
            return {};
    }

    // The turn is stored before the interface hears it is done.
    PumpedRun ran = run_and_pump_run(app, turn_run_request(run_input, turn, config.max_iterations), ForwardDone::held);
    end_turn(turn, chat_id, work_dir, ran.end, std::move(ran.session));
    emit_held_done(*app.events, ran);
    return {};
}

} // namespace tavrin::app
