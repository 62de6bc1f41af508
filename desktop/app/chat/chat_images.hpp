#pragma once
// The image step of a chat turn: the attached pictures are checked, then either go to
// the model as they are (a model that takes pictures) or are turned into text for a
// model that cannot see. Runs on the turn's thread before anything is emitted, except
// the one notice a description may give.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavrin::config {
struct LocalVisionConfig;
}

namespace tavrin::app {

class EventSink;

struct TurnImages {
    std::string user_text;             // the message, or descriptions followed by it
    std::vector<std::string> pictures; // what goes to the model as pictures
    bool pictures_to_model = false;    // the model takes pictures (the history keeps its own)
};

// At most 9 pictures, each 11 to 6,000,000 bytes beginning with "data:image/";
// otherwise a rejection with the fixed texts, before any other work.
Result<void> check_images(const std::vector<std::string>& images);

// The text of the turn from the pictures' descriptions (none: not described) and the
// message: one "[图片描述…]" piece per picture, then the message unless it is blank.
std::string described_text(const std::vector<std::optional<std::string>>& descriptions, const std::string& message);

// check_images, then the choice of the way for `model`. A model without vision gets
// the pictures described by the local vision model within its budget: timeout_secs
// (0 counts as 1 s), or `vision_budget` when given. Failed descriptions leave their
// mark in the text and give one "notice" event; they never stop the turn.
Result<TurnImages> image_step(const std::string& message, const std::vector<std::string>& images,
                              const std::string& model, const config::LocalVisionConfig& local_vision,
                              EventSink& events, std::optional<std::chrono::milliseconds> vision_budget = std::nullopt);

} // namespace tavrin::app
