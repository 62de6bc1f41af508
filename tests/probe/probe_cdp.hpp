#pragma once
// The DevTools test overrides of the probe: a port option and any number of
// `--chrome PATH`, which replace the browser locations. `cdp …` reads the port from
// --port; `tool desktop_browser …` from --cdp-port.

#include <string>

#include "base/error.hpp"
#include "cdp/cdp_session.hpp"
#include "probe.hpp"

namespace tavrin::probe {

Result<tools::CdpSettings> cdp_settings_from(const Args& a, const std::string& port_option);

} // namespace tavrin::probe
