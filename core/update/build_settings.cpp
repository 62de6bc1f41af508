/*
 * Fills the updater's settings from build macros and the site's base address; without
 * TAVRIN_VERSION the build stops, and fields not set here keep their defaults.
 */
#include "config/site.hpp"
#include "update/updater.hpp"

#ifndef TAVRIN_VERSION
#error "TAVRIN_VERSION must come from the build"
#endif
#ifndef TAVRIN_UPDATE_PUBKEY
#define TAVRIN_UPDATE_PUBKEY ""
#endif

namespace tavrin::update {

UpdaterSettings build_updater_settings()
{
    UpdaterSettings settings;
    settings.endpoint = std::string(config::DEFAULT_SITE_BASE) + "/downloads/tavrin-update.json";
    settings.pubkey = TAVRIN_UPDATE_PUBKEY;
    settings.current_version = TAVRIN_VERSION;
    return settings;
}

} // namespace tavrin::update
