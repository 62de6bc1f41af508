#pragma once
// The plan of plan mode and its text forms: the model's plan answer read into a plan
// (and one numbered line of it into a step text), and a plan written back with a
// status marker per step. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace tavrin::agent {

enum class StepStatus { pending, in_progress, done, skipped };

// "[ ]", "[>]", "[x]", "[~]".
std::string_view step_status_marker(StepStatus status);
// "pending", "in_progress", "done", "skipped": the words of the plan events.
std::string_view step_status_word(StepStatus status);

struct PlanStep {
    std::string description;
    StepStatus status = StepStatus::pending;
    bool operator==(const PlanStep&) const = default;
};

struct Plan {
    std::optional<std::string> title;
    std::vector<PlanStep> steps; // step numbers are positions from 1
    bool operator==(const Plan&) const = default;
};

// The step text of a line "<ASCII digits><. or ) or :> text", trimmed; nothing for any
// other line (the line is not trimmed first).
std::optional<std::string> parse_plan_step(std::string_view line);

// The plan in a model's answer, as written: a "PLAN:", "## Plan" or "### Plan" line opens
// it, "## " lines inside name it, numbered lines inside (a leading "- [ ] " or "- "
// allowed) are its pending steps. An answer without such steps gives those of its
// numbered lines anywhere instead. Steps may come out empty, the title absent.
Plan parse_plan_text(std::string_view answer);

// The plan as it is shown: blank steps dropped, each description trimmed and cut to 240
// characters, at most 8 steps, "执行计划" for a missing title.
void normalize_plan(Plan& plan);

// The task hint for the plan request: code review, multi-step or general work.
std::string_view plan_task_hint(std::string_view task);

// "## title\n\n" when there is a title, then "<marker> <n>. <description>\n" per step.
std::string render_plan(const Plan& plan);

// {"title": text or null, "steps": [{"description", "status"}]}, status by its word.
Json plan_json(const Plan& plan);

} // namespace tavrin::agent
