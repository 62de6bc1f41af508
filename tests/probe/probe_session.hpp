#pragma once
// What the session subcommands share: the session named by --work-dir and --id.

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "probe.hpp"

namespace tavrin::probe {

struct SessionTarget {
    std::filesystem::path work_dir;
    std::string id; // validated: trimmed of white space
    std::filesystem::path folder;
};

// The session of --work-dir and --id; both are required and the id must be valid.
Result<SessionTarget> session_target(const Args& a);

} // namespace tavrin::probe
