#pragma once
// The texts of plan mode's model side: the two questions, the task hints, the plan
// limits and the log line. Shared by the code and its tests.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::agent::plan_texts {

inline constexpr std::string_view log_target = "tavrin::agent::plan";

// The decision question is task_prefix + the task text + decision_rules.
inline constexpr std::string_view task_prefix = "任务：";
inline constexpr std::string_view decision_rules =
    "\n\n判断这个任务是否需要先规划再执行。需要规划的情况：涉及多个步骤、需要写文件、运行命令、修改多处代码、有副作用的"
    "操作。不需要规划的情况：简单问答、单个明确操作、仅解释说明。\n只回答 true 或 false，不要其他内容。";
inline constexpr std::string_view decision_word = "true";
inline constexpr std::uint64_t decision_max_tokens = 16;

inline constexpr std::string_view hint_code_review =
    "Task type: code review. Prefer git_status / git_diff first, then spot-read, then a structured conclusion.";
inline constexpr std::string_view hint_multi_step =
    "Task type: multi-step / multi-file work. One coherent deliverable per step; end with verify if possible.";
inline constexpr std::string_view hint_general = "Task type: general. Keep the plan short and executable.";

// The plan request is the hint, "\n\n", then this prompt.
inline constexpr std::string_view plan_prompt =
    "Before taking any action, output a numbered execution plan ONLY.\n"
    "Use this exact format:\n"
    "PLAN:\n"
    "## Title\n"
    "1. First concrete step\n"
    "2. Second concrete step\n"
    "...\n"
    "\n"
    "Rules for the plan:\n"
    "- 3 to 8 steps (prefer fewer).\n"
    "- Each step is one actionable unit (one file group, one verify, or one review phase).\n"
    "- For code changes: include verify (build/test) as a late step when relevant.\n"
    "- For reviewing diffs: steps should be git_status \u2192 git_diff (scoped) \u2192 spot-read \u2192 conclude.\n"
    "- Do not include vague steps like \"investigate\" without a target.\n"
    "- Do not call tools yet \u2014 plan text only.";
inline constexpr std::uint64_t plan_max_tokens = 2048;

inline constexpr std::size_t max_steps = 8;
inline constexpr std::size_t max_step_chars = 240;
inline constexpr std::string_view default_title = "执行计划";

inline constexpr std::string_view log_llm_error = "plan generation LLM error e={}";

} // namespace tavrin::agent::plan_texts
