/*
 * Collects rule text from one file in the home folder and one in the work directory and joins it
 * under headings. load_rules_text reads both through load_rules_file, which turns a missing,
 * oversized or unreadable file into an absent value, so one bad file does not hide the other;
 * combine_rules then builds the text. home_dir works out a folder from environment variables, but
 * load_rules_text does not call it: the home folder is passed in.
 */
#include "agent/rules.hpp"

#include <cstdlib>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace tavrin::agent {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "tavrin::agent::rules";
constexpr std::string_view global_heading = "## Global Rules\n\n";
constexpr std::string_view project_heading = "## Project Rules\n\n";
constexpr std::string_view not_utf8_text = "stream did not contain valid UTF-8";

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !utf8::is_valid(v))
        return std::nullopt;
    return std::string(v);
}

} // namespace

std::optional<std::string> load_rules_file(const fs::path& path)
{
    std::error_code ec;
    auto status = fs::status(path, ec);
    // The status call follows symbolic links, so a link to a regular file is accepted; a missing
    // path or a folder ends here without a log line.
    if (ec || !fs::is_regular_file(status))
        return std::nullopt;
    auto size = fs::file_size(path, ec);
    if (ec || size == 0)
        return std::nullopt;
    auto log = log::get(log_target);
    // Checked before the read so that a file already over the limit is not loaded; one of exactly
    // the limit passes.
    if (size > rules_file_max_bytes) {
        log->warn("rules file too large, skipping path={} size={} max={}", path.string(), size, rules_file_max_bytes);
        return std::nullopt;
    }
    auto content = read_file(path);
    if (!content) {
        log->warn("failed to read rules file path={} e={}", path.string(), content.error().message);
        return std::nullopt;
    }
    // The file may have grown since it was measured.
    if (content->size() > rules_file_max_bytes) {
        log->warn("rules file too large, skipping path={} size={} max={}", path.string(), content->size(),
                  rules_file_max_bytes);
        return std::nullopt;
    }
    if (!utf8::is_valid(*content)) {
        log->warn("failed to read rules file path={} e={}", path.string(), not_utf8_text);
        return std::nullopt;
    }
    auto trimmed = utf8::trim_white_space(*content);
    if (trimmed.empty())
        return std::nullopt;
    log->info("loaded rules file path={}", path.string());
    return std::string(trimmed);
}

std::string home_dir()
{
    if (auto profile = env_text("USERPROFILE"))
        return *profile;
    // Either half is enough: "C:" and "\Users\me" join to "C:\Users\me", and a lone HOMEPATH is
    // used as it is.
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
    // Trimming removes the trailing newlines added above. Since the headings are not blank, the
    // result is absent only when both inputs are.
    auto trimmed = utf8::trim_white_space(text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> load_rules_text(const std::string& home, const std::string& work_dir)
{
    auto global = load_rules_file(fs::path(home) / rules_file_name);
    auto project = load_rules_file(fs::path(work_dir) / rules_file_name);
    return combine_rules(global, project);
}

} // namespace tavrin::agent
