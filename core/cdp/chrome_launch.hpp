#pragma once
// Internal to the DevTools client: finding the browser, its launch arguments and private
// profile folder, and the probe of the DevTools port. Any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tavrin::tools::cdp_detail {

// The first location that exists, in order; else the first of `names` found as an
// executable file in a folder of `search_path` (colon-separated; relative folders are
// passed over), names in order, folders in order.
std::optional<std::filesystem::path> find_chrome(const std::vector<std::filesystem::path>& locations,
                                                 const std::vector<std::string>& names, std::string_view search_path);

// The profile folder made ready for the browser: created 0700 (with missing parents)
// when absent; refused when it is a link, not a folder, or another user's; a folder of
// ours that others could enter is closed to them. `folder` none: the default place.
Result<std::filesystem::path> prepare_profile_folder(const std::optional<std::filesystem::path>& folder);

// The four launch arguments, in order: DevTools on the pipe (no port), the profile, no
// first-run and no default-browser questions.
std::vector<std::string> chrome_arguments(const std::filesystem::path& profile);

// open: a socket of our own user listens; foreign: another user's does.
enum class Probe { open, foreign, closed, cancelled };

// One TCP connection to 127.0.0.1:port, closed as soon as it is made and its far end's
// owner read.
Probe probe_port(std::uint16_t port, std::chrono::milliseconds bound, const std::stop_token& stop);

} // namespace tavrin::tools::cdp_detail
