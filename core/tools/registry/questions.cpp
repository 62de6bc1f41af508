#include "tools/registry/questions.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "tools/files/paths.hpp"
#include "tools/registry/args.hpp"
#include "tools/registry/question_texts.hpp"

namespace tavrin::tools {
namespace {

namespace texts = question_texts;

// The argument as the model wrote it, or "?" when it is missing or not a string.
std::string shown(const Json& args, std::string_view name)
{
    auto value = opt_string(args, name);
    return value ? *value : std::string("?");
}

// The path a file tool will act on, as the tool resolves it (relative to the work
// directory) and, when links lead elsewhere, the place that changes, so that the
// question cannot show one place while the tool acts on another. A path that does not
// resolve is named as written: the tool refuses it.
std::string shown_target(const Json& args, const fs::path& work_dir, LinkMode links)
{
    auto value = opt_string(args, "path");
    if (!value)
        return "?";
    if (work_dir.empty())
        return *value;
    auto resolved = resolve_workdir_path(work_dir, *value, links);
    if (!resolved)
        return *value;
    return place_text(work_dir, *resolved, links);
}

// The input on one line, whole: backslashes doubled and control characters escaped, so
// that it cannot pass for the command or the question around it.
std::string shown_input(const std::string& input)
{
    std::string doubled;
    for (char c : input) {
        if (c == '\\')
            doubled.push_back('\\');
        doubled.push_back(c);
    }
    return escape_control_characters(doubled);
}

} // namespace

std::optional<std::string> command_input(const Json& args)
{
    auto input = opt_string(args, "input");
    if (!input || input->empty())
        return std::nullopt;
    return input;
}

std::string ask_write_file(const Json& args, const fs::path& work_dir)
{
    return fmt::format(fmt::runtime(texts::ask_write), shown_target(args, work_dir, LinkMode::follow_last));
}

std::string ask_edit_file(const Json& args, const fs::path& work_dir)
{
    const Json* edits = opt_array(args, "edits");
    return fmt::format(fmt::runtime(texts::ask_edit), shown_target(args, work_dir, LinkMode::follow_last),
                       edits ? edits->size() : 0);
}

std::string ask_run_command(const Json& args, const fs::path&)
{
    if (auto input = command_input(args))
        return fmt::format(fmt::runtime(texts::ask_command_input), shown_input(*input), shown(args, "command"));
    return fmt::format(fmt::runtime(texts::ask_command), shown(args, "command"));
}

std::string ask_delete_path(const Json& args, const fs::path& work_dir)
{
    return fmt::format(fmt::runtime(texts::ask_delete), shown_target(args, work_dir, LinkMode::keep_last));
}

std::string ask_desktop_click(const Json& args, const fs::path&)
{
    return fmt::format(fmt::runtime(texts::ask_click), opt_integer(args, "x").value_or(0),
                       opt_integer(args, "y").value_or(0));
}

std::string ask_desktop_type(const Json& args, const fs::path&)
{
    std::string text = shown(args, "text");
    std::string_view head = utf8::cut_chars(text, 40);
    // What is typed is shown on one line: a line feed in it is a press of Enter.
    return fmt::format(fmt::runtime(texts::ask_type), escape_control_characters(head),
                       head.size() < text.size() ? "..." : "");
}

std::string ask_desktop_app_launch(const Json& args, const fs::path&)
{
    std::string joined;
    if (const Json* list = opt_array(args, "args")) {
        for (const auto& item : *list) {
            if (!item.is_string())
                continue;
            if (!joined.empty())
                joined.push_back(' ');
            joined += item.get_ref<const std::string&>();
        }
    }
    const std::string app = escape_control_characters(shown(args, "app"));
    if (joined.empty())
        return fmt::format(fmt::runtime(texts::ask_launch), app);
    return fmt::format(fmt::runtime(texts::ask_launch_args), app, escape_control_characters(joined));
}

} // namespace tavrin::tools
