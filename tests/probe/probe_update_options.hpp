#pragma once
// The update options of invoke and flow, which replace the build's updater settings
// for that run only:
//   --update-endpoint URL     the update manifest's URL
//   --update-pubkey KEYLINE   the minisign public key line ("" for none)
//   --install-path FILE       the executable an install replaces (else the probe itself)

#include <memory>
#include <string>

#include "probe.hpp"

namespace tavrin::update {
struct UpdaterSettings;
}

namespace tavrin::probe {

inline constexpr const char* update_options_usage =
    "[--update-endpoint URL] [--update-pubkey KEYLINE] [--install-path FILE]";

// The build's updater settings with the options given; none when no option is given.
std::shared_ptr<const update::UpdaterSettings> updater_overrides(const Args& a);

} // namespace tavrin::probe
