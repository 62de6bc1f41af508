/*
 * Prepares a turn's pictures for the chosen model. image_step() first validates them, then either
 * passes them through or has the local vision model describe them, in which case described_text()
 * folds the descriptions into the user's message. Bad pictures, or a blind model with local vision
 * disabled, reject the turn, while a failed description only degrades the text and is reported
 * through the event sink.
 */
#include "app/chat/chat_images.hpp"

#include "app/chat/chat_texts.hpp"
#include "app/chat/event_pump.hpp"
#include "app/dispatch/texts.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "config/records.hpp"
#include "context/context.hpp"
#include "llm/vision.hpp"

namespace tavrin::app {

namespace {

std::chrono::milliseconds budget_of(const config::LocalVisionConfig& local_vision)
{
    return std::chrono::seconds(std::max<std::uint64_t>(local_vision.timeout_secs, 1));
}

void emit_notice(EventSink& events, const std::string& reason)
{
    Json payload = Json::object();
    payload["message"] = std::string(chat_texts::vision_notice) + reason;
    payload["type"] = std::string(chat_texts::notice_type);
    emit_agent_event(events, payload);
}

} // namespace

Result<void> check_images(const std::vector<std::string>& images)
{
    if (images.size() > chat_texts::max_images)
        return fail(std::string(chat_texts::too_many_images));
    // Sizes are those of the whole data URL text, prefix included, not of the decoded picture. One
    // bad entry rejects the whole list.
    for (const auto& image : images)
        if (image.size() < chat_texts::min_image_bytes || image.size() > chat_texts::max_image_bytes ||
            !image.starts_with(chat_texts::image_prefix))
            return fail(std::string(chat_texts::bad_image));
    return {};
}

std::string described_text(const std::vector<std::optional<std::string>>& descriptions, const std::string& message)
{
    std::string text;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (i > 0)
            text += '\n';
        // The label opens the piece. A closing bracket is added only after a real description; the
        // text for an undescribed picture goes in as it is.
        text += descriptions.size() == 1 ? std::string(chat_texts::one_picture_label)
                                         : fmt::format(fmt::runtime(chat_texts::numbered_picture_label), i + 1);
        if (descriptions[i]) {
            text += *descriptions[i];
            text += ']';
        } else {
            text += chat_texts::undescribed_picture;
        }
    }
    // Trimming serves only the blank test; the message is appended with its own white space.
    // Pictures sent without words therefore end with the last piece and no blank lines.
    if (!utf8::trim_white_space(message).empty()) {
        text += "\n\n";
        text += message;
    }
    return text;
}

Result<TurnImages> image_step(const std::string& message, const std::vector<std::string>& images,
                              const std::string& model, const config::LocalVisionConfig& local_vision,
                              EventSink& events, std::optional<std::chrono::milliseconds> vision_budget)
{
    TRY(check_images(images));
    const bool sees = agent::supports_vision(model);
    // A turn without pictures ends here for any model, so disabled local vision matters only when
    // there is something to describe. The flag still records what the model can do, even with no
    // pictures attached.
    if (images.empty() || sees)
        return TurnImages{message, sees ? images : std::vector<std::string>{}, sees};
    if (!local_vision.enabled)
        return fail(std::string(chat_texts::model_without_vision));

    const llm::VisionSettings settings{local_vision.api_base, local_vision.model,
                                       vision_budget.value_or(budget_of(local_vision))};
    const llm::ImageDescriptions described = llm::describe_images(settings, images);
    auto log = log::get(texts::commands_target);
    // Only the length of each description is logged, not its text.
    for (const auto& description : described.results)
        if (description)
            log->info(fmt::runtime(chat_texts::log_described), description->size());
    // However many pictures failed, only the first reason is logged and shown.
    if (!described.first_failure.empty()) {
        log->warn(fmt::runtime(chat_texts::log_vision_degraded), described.first_failure);
        emit_notice(events, described.first_failure);
    }
    // The picture list is left empty on purpose: this model gets the descriptions in their place.
    return TurnImages{described_text(described.results, message), {}, false};
}

} // namespace tavrin::app
