#include "agent/workspace/rules.hpp"

#include <algorithm>
#include <cstdlib>

#include "agent/workspace/workspace_files.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace tavrin::agent {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "tavrin::agent::rules";
constexpr std::string_view global_heading = "## Global Rules\n\n";
constexpr std::string_view project_heading = "## Project Rules\n\n";

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !utf8::is_valid(v))
        return std::nullopt;
    return std::string(v);
}

// The rules text of the file at `path` (named `shown` in the log).
std::optional<std::string> load_rules(const fs::path& shown, const fs::path& path, Links links)
{
    auto log = log::get(log_target);
    auto file = read_small_file(path, rules_file_max_bytes, links);
    if (!file) {
        log->warn("failed to read rules file path={} e={}", shown.string(), file.error().message);
        return std::nullopt;
    }
    if (!*file) // missing or not a regular file
        return std::nullopt;
    const SmallFile& read = **file;
    if (read.truncated || read.size > rules_file_max_bytes) {
        // It may also have grown since it was opened.
        auto size = std::max<std::uintmax_t>(read.size, read.truncated ? rules_file_max_bytes + 1 : 0);
        log->warn("rules file too large, skipping path={} size={} max={}", shown.string(), size, rules_file_max_bytes);
        return std::nullopt;
    }
    if (read.bytes.empty())
        return std::nullopt;
    if (!utf8::is_valid(read.bytes)) {
        log->warn("failed to read rules file path={} e={}", shown.string(), utf8::not_utf8_message);
        return std::nullopt;
    }
    auto trimmed = utf8::trim_white_space(read.bytes);
    if (trimmed.empty())
        return std::nullopt;
    log->info("loaded rules file path={}", shown.string());
    return std::string(trimmed);
}

// The project's rules file, read only where it really lies inside the work directory:
// a link to a file elsewhere (a key, the settings file) would send that file's text to
// the model endpoint.
std::optional<std::string> load_project_rules(const std::string& work_dir)
{
    fs::path file = fs::path(work_dir) / rules_file_name;
    std::error_code ec;
    fs::path target = fs::canonical(file, ec);
    if (ec)
        return std::nullopt; // missing, or a link to nothing
    fs::path root = fs::canonical(work_dir, ec);
    if (ec)
        return std::nullopt;
    fs::path relative = target.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
        log::get(log_target)->warn("rules file resolves outside the work directory, skipping path={}", file.string());
        return std::nullopt;
    }
    return load_rules(file, target, Links::refuse);
}

} // namespace

std::optional<std::string> load_rules_file(const fs::path& path)
{
    return load_rules(path, path, Links::follow);
}

std::string home_dir()
{
    if (auto profile = env_text("USERPROFILE"))
        return *profile;
    auto drive = env_text("HOMEDRIVE");
    auto path = env_text("HOMEPATH");
    if (drive || path)
        return drive.value_or("") + path.value_or("");
    // Off Windows the home folder is HOME.
    return env_text("HOME").value_or("");
}

std::optional<std::string> combine_rules(const std::optional<std::string>& global,
                                         const std::optional<std::string>& project)
{
    std::string text;
    if (global) {
        text += global_heading;
        text += *global;
        text += "\n\n";
    }
    if (project) {
        text += project_heading;
        text += *project;
        text += "\n";
    }
    auto trimmed = utf8::trim_white_space(text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> load_rules_text(const std::string& home, const std::string& work_dir)
{
    auto global = load_rules_file(fs::path(home) / rules_file_name);
    auto project = load_project_rules(work_dir);
    return combine_rules(global, project);
}

} // namespace tavrin::agent
