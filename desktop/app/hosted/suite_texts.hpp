/*
 * Holds the wording of suite and agent runs and the names used in their usage records, as
 * compile-time constants. Texts with {} are fmt templates filled by position, so a change in the
 * number or order of placeholders must be matched at the call that fills them. The report pieces
 * are appended one after another with nothing between them, so each carries its own closing line
 * breaks.
 */
#pragma once
// The texts of run_suite, its reports and run_agent, shared by the code and its tests.

#include <string_view>

namespace tavrin::app::texts {

// run_suite.
inline constexpr std::string_view suite_step_prompt =
    "你正在执行任务套件「{}」的步骤 {}/{}。\n\n任务说明：{}\n\n请执行以下步骤，完成后简要报告结果：\n\n## {}\n\n{}";
// Fills the description's place in the prompt, so the "任务说明" line is not left blank when the suite
// has none.
inline constexpr std::string_view suite_no_description = "无";
inline constexpr std::string_view suite_no_steps = "套件没有可执行的步骤";
inline constexpr std::string_view suite_completed = "套件「{}」执行完成。";

// Usage records of a suite run.
inline constexpr std::string_view usage_suite_run = "tavrin_suite_run";
inline constexpr std::string_view usage_suite_done = "tavrin_suite_done";
inline constexpr std::string_view usage_suite_id_key = "task_suite_id";
inline constexpr std::string_view usage_outcome_key = "outcome";
inline constexpr std::string_view outcome_done = "done";
inline constexpr std::string_view outcome_failed = "failed";
inline constexpr std::string_view outcome_cancelled = "cancelled";

// The suite's reports.
inline constexpr std::string_view report_step_section = "## 步骤 {}/{}\n{}\n\n";
// Takes suite title, step number, step count and step title: "A", 2, 3, "B" gives "套件「A」未全部完成：第
// 2/3 步失败（B）。"
inline constexpr std::string_view report_headline = "套件「{}」未全部完成：第 {}/{} 步失败（{}）。\n\n";
inline constexpr std::string_view report_completed_heading = "## 已完成步骤\n\n";
// Takes the number of steps before the failed one, not the failed step's own number.
inline constexpr std::string_view report_nothing_to_show = "前 {} 步已执行，但未留下可展示的报告。\n\n";
inline constexpr std::string_view report_failed_heading = "## 失败步骤\n\n";
// The reason goes in as it stands, so one of several lines runs on below "原因：".
inline constexpr std::string_view report_failed_step = "### 步骤 {}/{} · {}\n\n原因：{}\n\n";
inline constexpr std::string_view report_not_run_heading = "## 未执行步骤\n\n";
// Ends in a single line break, so that consecutive entries form one Markdown list.
inline constexpr std::string_view report_not_run_step = "- 步骤 {}/{} · {}\n";

// run_agent.
inline constexpr std::string_view agent_instruction_header = "执行智能体「{}」的 {} 个步骤：\n\n";
// Has one number and no total, unlike the suite's step texts; the total stands in the header
// above.
inline constexpr std::string_view agent_instruction_step = "## 步骤 {}: {}\n\n{}\n\n";
inline constexpr std::string_view agent_system_prompt = "{}\n\n## 编排规则\n{}\n\n## 完成指引\n{}";
inline constexpr std::string_view agent_default_completion = "执行完成后报告结果。";
inline constexpr std::string_view agent_no_steps = "智能体没有可执行的步骤";
inline constexpr std::string_view usage_agent_run = "tavrin_agent_run";
inline constexpr std::string_view usage_source_key = "source";
inline constexpr std::string_view usage_from_key = "from";
inline constexpr std::string_view usage_from_agent = "agent";

} // namespace tavrin::app::texts
