#pragma once
// The question a built-in tool asks before it acts, named by its row in tool_table.cpp
// (a row without one never asks with a text of its own). The arguments are the model's:
// a path is named as the tool will resolve it and where its links lead, anything else
// on lines that cannot pass for the rest of the question.

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace tavrin::tools {

// work_dir: the entry's work directory (empty for kinds that carry none).
using ToolQuestion = std::string (*)(const Json& args, const std::filesystem::path& work_dir);

std::string ask_write_file(const Json& args, const std::filesystem::path& work_dir);
std::string ask_edit_file(const Json& args, const std::filesystem::path& work_dir);
std::string ask_run_command(const Json& args, const std::filesystem::path& work_dir);
std::string ask_delete_path(const Json& args, const std::filesystem::path& work_dir);
std::string ask_desktop_click(const Json& args, const std::filesystem::path& work_dir);
std::string ask_desktop_type(const Json& args, const std::filesystem::path& work_dir);
std::string ask_desktop_app_launch(const Json& args, const std::filesystem::path& work_dir);

// run_command's standard input, when it brings any.
std::optional<std::string> command_input(const Json& args);

} // namespace tavrin::tools
