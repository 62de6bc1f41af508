#pragma once
// The texts of a task-suite run: the user message of each step, the report that grows
// with each finished step, and the report of a run that stopped at a failed step.
// Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hosted/records.hpp"

namespace tavrin::app {

// The user message of `step`: numbered by its own "position" against the suite's
// "step_count", as the platform gives them (not by its place in the list).
std::string suite_step_prompt(const hosted::SuiteDetail& suite, const hosted::SuiteStep& step);

// Appends the section of step `place` (1-based) of `count` with `answer` as it stands.
void append_step_section(std::string& report, std::size_t place, std::size_t count, std::string_view answer);

// One step of the suite's list, for the failure report.
struct StepListEntry {
    std::size_t index = 0; // 0-based place in the list
    std::string title;
};

// The report of a run whose step `failed` (0-based) of `count` failed with `reason`:
// the headline, what the steps before it reported (trimmed), the failed step and the
// steps that were not run.
std::string suite_failure_report(std::string_view suite_title, std::size_t failed, std::size_t count,
                                 std::string_view step_title, std::string_view reason, std::string_view report,
                                 const std::vector<StepListEntry>& steps);

} // namespace tavrin::app
