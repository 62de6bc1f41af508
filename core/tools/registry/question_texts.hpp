#pragma once
// The questions the built-in tools ask before they act (questions.hpp), in English as
// the model's arguments fill them in. The card takes the command or path out of them,
// so each is kept character for character.

#include <string_view>

namespace tavrin::tools::question_texts {

inline constexpr std::string_view ask_write = "Write to file: {}\nAllow?";
inline constexpr std::string_view ask_edit = "Edit file: {} ({} change(s))\nAllow?";
inline constexpr std::string_view ask_command = "Run command: {}\nAllow?";
// A command fed standard input: the input first, on one escaped line, so that the
// command after it, free text that may hold line breaks, cannot pass for an input line.
inline constexpr std::string_view ask_command_input = "Run command with standard input: {}\nCommand: {}\nAllow?";
inline constexpr std::string_view ask_delete = "Delete: {}\nThis is irreversible. Allow?";
inline constexpr std::string_view ask_click = "Click desktop at ({}, {})\nAllow?";
inline constexpr std::string_view ask_type = "Type text: \"{}{}\"\nAllow?";
inline constexpr std::string_view ask_launch_args = "Launch application: {} {}\nAllow?";
inline constexpr std::string_view ask_launch = "Launch application: {}\nAllow?";

} // namespace tavrin::tools::question_texts
