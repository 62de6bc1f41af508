#pragma once
// The image step of a chat turn: the attached pictures are checked, then either go to
// the model as they are (a model that takes pictures) or are turned into text for a
// model that cannot see. Runs on the turn's thread before anything is emitted, except
// the one notice a description may give.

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

// check_images, then the choice of the way for `model`.
Result<TurnImages> image_step(const std::string& message, const std::vector<std::string>& images,
                              const std::string& model, const config::LocalVisionConfig& local_vision,
                              EventSink& events);

} // namespace tavrin::app
