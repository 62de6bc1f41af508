#pragma once
// Everything a command body may use: the managed states and the shell's services.
// One AppContext lives for the whole process; bodies get it by reference.
//
// Thread rules: the members are never replaced after start-up; what each one allows
// is said in its own header (managed_states.hpp, services.hpp).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/managed_states.hpp"
#include "app/dispatch/services.hpp"
#include "base/clock.hpp"
#include "config/site.hpp"

namespace tavrin::update {
struct UpdaterSettings;
}

namespace tavrin::app {

// The waits of a chat turn; the defaults are the real ones, tests shorten them.
struct ChatTurnBounds {
    // How long a proposed plan waits for respond_plan before it counts as rejected (a
    // raised cancel flag ends the wait at once).
    std::chrono::milliseconds plan_approval_wait{300000};
    // The local vision budget; none: the settings' timeout_secs (0 counting as 1 s).
    std::optional<std::chrono::milliseconds> vision_budget;
    // Retry waits of plan mode's two model requests; null: real time.
    Sleeper* plan_call_sleeper = nullptr;
};

struct AppContext {
    ManagedStates states;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<WindowOps> window;
    std::shared_ptr<FolderPicker> folder_picker;
    std::shared_ptr<Opener> opener;
    // Where fetch_announce reads the announcement: always the maker's site, except that
    // tavrin-probe may point it at a test peer.
    std::string announce_site_base = std::string(config::DEFAULT_SITE_BASE);
    // The updater's settings; none: the build's (update::build_updater_settings()).
    std::shared_ptr<const update::UpdaterSettings> updater;
    ChatTurnBounds chat_bounds;
};

} // namespace tavrin::app
