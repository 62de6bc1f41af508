#pragma once
// Everything a command body may use: the managed states and the shell's services.
// One AppContext lives for the whole process; bodies get it by reference.
//
// Thread rules: the members are never replaced after start-up; what each one allows
// is said in its own header (managed_states.hpp, services.hpp).

#include <memory>
#include <string>

#include "app/managed_states.hpp"
#include "app/services.hpp"
#include "config/site.hpp"

namespace tavrin::update {
struct UpdaterSettings;
}

namespace tavrin::app {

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
};

} // namespace tavrin::app
