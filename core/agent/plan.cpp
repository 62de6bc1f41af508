/*
 * Turns plan steps into text and JSON, and reads a step back from one numbered line. Both writers
 * take a step's status through the marker or word function, so shown plans and JSON follow one
 * mapping each. No state is kept between calls.
 */
#include "agent/plan.hpp"

#include "base/utf8.hpp"

namespace tavrin::agent {

std::string_view step_status_marker(StepStatus status)
{
    // There is no default case, so compilers that check enum switches can report a new status left
    // out here; the return below covers values outside the four.
    switch (status) {
    case StepStatus::pending: return "[ ]";
    case StepStatus::in_progress: return "[>]";
    case StepStatus::done: return "[x]";
    case StepStatus::skipped: return "[~]";
    }
    return "[ ]";
}

std::string_view step_status_word(StepStatus status)
{
    switch (status) {
    case StepStatus::pending: return "pending";
    case StepStatus::in_progress: return "in_progress";
    case StepStatus::done: return "done";
    case StepStatus::skipped: return "skipped";
    }
    return "pending";
}

std::optional<std::string> parse_plan_step(std::string_view line)
{
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    // The second test keeps line[digits] in range: a bare "12" ends here, while "12) Build" goes
    // on with digits = 2 and gives "Build".
    if (digits == 0 || digits == line.size())
        return std::nullopt;
    char after = line[digits];
    if (after != '.' && after != ')' && after != ':')
        return std::nullopt;
    std::string_view rest = utf8::trim_white_space(line.substr(digits + 1));
    if (rest.empty())
        return std::nullopt;
    return std::string(rest);
}

std::string render_plan(const Plan& plan)
{
    std::string out;
    if (plan.title) {
        out += "## ";
        out += *plan.title;
        out += "\n\n";
    }
    std::size_t number = 0;
    for (const auto& step : plan.steps) {
        out += step_status_marker(step.status);
        out += ' ';
        // The number is the step's position from 1; PlanStep itself carries none.
        out += std::to_string(++number);
        out += ". ";
        out += step.description;
        out += '\n';
    }
    return out;
}

Json plan_json(const Plan& plan)
{
    Json out = Json::object();
    out["title"] = plan.title ? Json(*plan.title) : Json(nullptr);
    Json steps = Json::array();
    for (const auto& step : plan.steps) {
        Json s = Json::object();
        s["description"] = step.description;
        s["status"] = step_status_word(step.status);
        steps.push_back(std::move(s));
    }
    out["steps"] = std::move(steps);
    return out;
}

} // namespace tavrin::agent
