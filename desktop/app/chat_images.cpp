/*
 * Checks the pictures of a message against fixed limits, then picks a way by the model: one that
 * takes pictures gets them unchanged, and a message without pictures passes through for any model.
 * Pictures for a model that cannot see end in a rejection.
 */
#include "app/chat_images.hpp"

#include "agent/context.hpp"
#include "app/chat_texts.hpp"
#include "config/records.hpp"

namespace tavrin::app {

Result<void> check_images(const std::vector<std::string>& images)
{
    if (images.size() > chat_texts::max_images)
        return fail(std::string(chat_texts::too_many_images));
    for (const auto& image : images)
        if (image.size() < chat_texts::min_image_bytes || image.size() > chat_texts::max_image_bytes ||
            !image.starts_with(chat_texts::image_prefix))
            return fail(std::string(chat_texts::bad_image));
    return {};
}

Result<TurnImages> image_step(const std::string& message, const std::vector<std::string>& images,
                              const std::string& model, const config::LocalVisionConfig& local_vision,
                              EventSink&)
{
    TRY(check_images(images));
    const bool sees = agent::supports_vision(model);
    // With no pictures, sees is still passed on, so the caller learns what the model takes even
    // for plain text.
    if (images.empty() || sees)
        return TurnImages{message, sees ? images : std::vector<std::string>{}, sees};
    if (!local_vision.enabled)
        return fail(std::string(chat_texts::model_without_vision));
    // Describing the pictures with the local vision model goes here.
    return fail(std::string(chat_texts::vision_not_ready));
}

} // namespace tavrin::app
