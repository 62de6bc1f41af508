/*
 * Layers up to three command-line options over a copy of the build's updater settings, so a field
 * without an option keeps its built value.
 */
#include "probe_update_options.hpp"

#include "update/updater.hpp"

namespace tavrin::probe {

std::shared_ptr<const update::UpdaterSettings> updater_overrides(const Args& a)
{
    auto endpoint = a.opt("--update-endpoint");
    auto pubkey = a.opt("--update-pubkey");
    auto install_path = a.opt("--install-path");
    // Null, rather than an unchanged copy, shows that no option was given.
    if (!endpoint && !pubkey && !install_path)
        return nullptr;
    auto settings = std::make_shared<update::UpdaterSettings>(update::build_updater_settings());
    if (endpoint)
        settings->endpoint = *endpoint;
    if (pubkey)
        settings->pubkey = *pubkey;
    if (install_path)
        settings->install_path = std::filesystem::path(*install_path);
    return settings;
}

} // namespace tavrin::probe
