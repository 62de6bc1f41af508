/*
 * Builds the system prompt as one string, appended section by section in a fixed order: identity,
 * environment, tools, rules, communication and, when a matching tool is offered, desktop text.
 * build_system_prompt draws on the other functions for the platform, time, project and parameter
 * lines. Optional parts are left out together with their labels or headings. The time comes from
 * the clock passed in, so a fixed clock gives the same prompt for equal inputs.
 */
#include "agent/workspace/prompt.hpp"

#include <algorithm>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "agent/workspace/prompt_texts.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tavrin::agent {

namespace {

namespace text = prompt_text;

// Chosen when the program is compiled, so it names the platform the build targets.
constexpr std::string_view os_name =
#if defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "macos";
#elif defined(_WIN32)
    "windows";
#else
    "unknown";
#endif

constexpr std::string_view arch_name =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#else
    "unknown";
#endif

// An empty list drops its label too; otherwise the line ends in a newline, so calls can follow
// each other without adding one.
void append_line(std::string& out, std::string_view label, const std::vector<std::string>& items,
                 std::string_view separator)
{
    if (items.empty())
        return;
    out += label;
    out += join(items, separator);
    out += '\n';
}

} // namespace

std::string os_description()
{
    return fmt::format("{} {}", os_name, arch_name);
}

std::string prompt_time_text(std::chrono::system_clock::time_point now)
{
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Times before 1970 are raised to 0 and so print as "1970-01-01 00:00 UTC".
    if (secs < 0)
        secs = 0;
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01; seconds are
    // dropped.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min);
}

std::string tool_parameter_text(const Json& parameters)
{
    if (!parameters.is_object())
        return std::string(text::no_parameters);
    auto props = parameters.find("properties");
    if (props == parameters.end() || !props->is_object() || props->empty())
        return std::string(text::no_parameters);

    // Entries that are not strings are passed over, and a name listed here but absent from the
    // properties adds nothing to the output.
    std::set<std::string> required;
    if (auto req = parameters.find("required"); req != parameters.end() && req->is_array())
        for (const auto& r : *req)
            if (r.is_string())
                required.insert(r.get<std::string>());

    // Schema keys are listed in ascending byte order, whatever order the value holds.
    // Sorted with their values: a lookup per name would scan the object again.
    std::vector<const Json::object_t::value_type*> members;
    for (const auto& member : props->get_ref<const Json::object_t&>())
        members.push_back(&member);
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

    std::vector<std::string> items;
    for (const auto* member : members) {
        const std::string& name = member->first;
        const Json& prop = member->second;
        // "any" stands when the type is missing or is not a single string, such as a list of
        // types.
        std::string type = "any";
        if (prop.is_object())
            if (auto t = prop.find("type"); t != prop.end() && t->is_string())
                type = t->get<std::string>();
        // With properties path (string) and limit (integer) and only path required, the result is
        // "limit?: integer, path: string".
        items.push_back(fmt::format("{}{}: {}", name, required.contains(name) ? "" : "?", type));
    }
    return join(items, ", ");
}

std::string project_block(const ProjectInfo& project)
{
    std::string out;
    append_line(out, text::project_type, project.kinds, ", ");
    append_line(out, text::versions, project.versions, ", ");
    append_line(out, text::build, project.build_commands, "; ");
    append_line(out, text::test, project.test_commands, "; ");
    append_line(out, text::lint, project.lint_commands, "; ");
    append_line(out, text::configs, project.config_files, ", ");
    // Trimming takes off the last newline, which build_system_prompt puts back; with no entries
    // the string is empty and the caller skips the block.
    return std::string(utf8::trim_white_space(out));
}

std::string build_system_prompt(const std::vector<tools::ToolDefinition>& tools, const WorkspaceContext& workspace,
                                const std::optional<std::string>& rules, const ProjectInfo& project, const Clock& clock)
{
    std::string out;
    out += text::identity;
    out += "\n\n";

    out += text::environment_heading;
    out += text::working_directory;
    out += workspace.work_dir;
    out += '\n';
    out += text::stay_inside;
    out += text::os;
    out += os_description();
    out += '\n';
    out += text::current_time;
    out += prompt_time_text(clock.now());
    out += '\n';
    if (workspace.git_branch) {
        out += text::git_branch;
        out += *workspace.git_branch;
        out += '\n';
    }
    if (workspace.git_short_status && !workspace.git_short_status->empty()) {
        out += text::git_status;
        out += *workspace.git_short_status;
        out += '\n';
    }
    if (workspace.project_types) {
        out += text::project_type;
        out += *workspace.project_types;
        out += '\n';
    }
    if (auto block = project_block(project); !block.empty()) {
        out += block;
        out += '\n';
    }
    out += '\n';

    out += text::tools_heading;
    bool desktop = false;
    for (const auto& tool : tools) {
        out += "### ";
        out += tool.name;
        out += '\n';
        out += tool.description;
        out += '\n';
        out += text::parameters;
        out += tool_parameter_text(tool.parameters);
        out += "\n\n";
        // One matching tool keeps the flag set for the rest of the loop; it is read after the
        // communication text, where it adds the desktop section.
        desktop = desktop || tool.name.starts_with(text::desktop_tool_prefix);
    }
    if (!tools.empty())
        out += text::call_format;

    out += text::rules_heading;
    out += text::rules;
    out += '\n';

    // Trimming serves only the test: blank rules would leave a heading with nothing under it,
    // while other rules go in exactly as given.
    if (rules && !utf8::trim_white_space(*rules).empty()) {
        out += text::project_rules_heading;
        out += *rules;
        out += "\n\n";
    }

    out += text::communication_heading;
    out += text::communication;
    if (desktop) {
        out += text::desktop_heading;
        out += text::desktop;
    }
    return out;
}

} // namespace tavrin::agent
