#pragma once
// The turn loop's own texts: messages to the model, result objects, questions the
// interface parses, and log lines. Shared by the code and its tests.

#include <cstddef>
#include <string_view>

namespace tavrin::agent::texts {

inline constexpr std::string_view log_target = "tavrin::agent";

// ---- run ----------------------------------------------------------------------------
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view cap_message =
    "You have reached the maximum number of iterations. Please provide a final summary.";
inline constexpr std::string_view cap_empty_response = "Max iterations reached.";
inline constexpr std::string_view repeat_notice =
    "You are repeating the same tool call. Stop calling tools and write your final answer now.";
inline constexpr std::string_view stream_task_failed = "model call task failed: {}";
// How a run task failed, filled with its id (and the exception's text as a quoted string).
inline constexpr std::string_view task_panicked = "task {} panicked";
inline constexpr std::string_view task_panicked_with_message = "task {} panicked with message {}";
inline constexpr std::string_view task_already_joined = "task {} was already joined";

// ---- admission ----------------------------------------------------------------------
inline constexpr std::string_view duplicate_output =
    "[Agent hint] Duplicate identical `{}` call with the same arguments was blocked. Do not repeat it. "
    "Change path/args, use a different tool, or write the final answer now.";
inline constexpr std::string_view unknown_tool = "Unknown tool: {}";
inline constexpr std::string_view invalid_arguments = "Invalid arguments: {}";

// ---- confirmation gate --------------------------------------------------------------
inline constexpr std::string_view confirm_id_prefix = "confirm-";
inline constexpr std::string_view denied_message = "User denied the operation.";
// A built-in tool's own question is in tools/registry/question_texts.hpp.
inline constexpr std::string_view ask_read_outside = "Read outside workspace: {}\nAllow?";
// The most standard input a card shows; a call feeding more is refused unasked.
inline constexpr std::size_t input_shown_bytes = 65536;
inline constexpr std::string_view input_too_large =
    "Standard input of {} bytes is too large to show for confirmation (at most {} bytes); nothing was run";
inline constexpr std::string_view ask_mcp = "Run MCP tool «{}» on server «{}»?\nAllow?";
inline constexpr std::string_view allow_rules_poisoned = "allow rules mutex poisoned";
inline constexpr std::string_view confirm_poisoned = "confirm mutex poisoned";

// ---- result shaping -----------------------------------------------------------------
inline constexpr std::string_view no_output = "(no output)";
inline constexpr std::string_view no_output_hint =
    "\n\n[Agent hint] Command/tool returned no usable output. Retry with different arguments (for git: prefer "
    "git_diff / git_status), or verify the command. Do not assume success based on an empty result.";
inline constexpr std::string_view command_failure_hint =
    "\n\n[Agent hint] The command's stderr was streamed live above. Read the error output, determine the root "
    "cause, and fix the issue before retrying. For missing tools: install them. For wrong paths: use find_path "
    "or list_directory.";
inline constexpr std::string_view summary_cut_marker = "[…前 {} 字节已省略]\n";
inline constexpr std::string_view summary_error_prefix = "Error: ";
inline constexpr std::string_view summary_done = "Done";
// tool_done summaries of a call that did not run because its question was refused or
// went unanswered; the model still gets the denial object.
inline constexpr std::string_view summary_refused = "已拒绝";
inline constexpr std::string_view summary_timed_out = "确认超时，未执行";

// ---- condensation -------------------------------------------------------------------
inline constexpr std::string_view promotion_marker = "[归档恢复]";
inline constexpr std::string_view promotion_header = "\n以下是先前归档的上下文摘要，供继续"
                                                     "该任务时参考。\n\n";
inline constexpr std::string_view promotion_goal = "- 目标：";
inline constexpr std::string_view promotion_decisions = "\n- 决策：";
inline constexpr std::string_view promotion_tools = "\n- 工具摘要：";
inline constexpr std::string_view promotion_files = "\n- 相关文件：";
inline constexpr std::string_view promotion_item_separator = "；";
inline constexpr std::string_view promotion_file_separator = "、";

} // namespace tavrin::agent::texts
