/*
 * Reads a model's free-form answer into a plan, tidies it, and writes plans out as text or JSON.
 * parse_plan_text splits the answer into lines and hands candidates to parse_plan_step, which
 * decides what counts as a step. The limits on steps are applied by normalize_plan, so they hold
 * only once it has run after parsing. The writers share the status mappings and accept a plan in
 * either state.
 */
#include "agent/plan/plan.hpp"

#include "agent/plan/plan_texts.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tavrin::agent {

namespace {

bool opens_plan_section(std::string_view line)
{
    return iequals_ascii(line, "PLAN:") || iequals_ascii(line, "## Plan") || iequals_ascii(line, "### Plan");
}

// A title line's rest that names no plan: the model repeating the format's headings.
bool is_heading_word(std::string_view rest)
{
    return rest.empty() || iequals_ascii(rest, "Plan") || iequals_ascii(rest, "Steps");
}

// The check box is tested before the plain dash because it also starts with "- ": the other way
// round, "- [ ] 1. Build" would become "[ ] 1. Build", which parse_plan_step refuses.
std::string_view without_list_mark(std::string_view line)
{
    constexpr std::string_view check_box = "- [ ] ";
    constexpr std::string_view dash = "- ";
    if (line.starts_with(check_box))
        line.remove_prefix(check_box.size());
    else if (line.starts_with(dash))
        line.remove_prefix(dash.size());
    return utf8::trim_white_space(line);
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words)
{
    for (auto word : words)
        if (text.find(word) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

std::string_view step_status_marker(StepStatus status)
{
    switch (status) {
    case StepStatus::pending:
        return "[ ]";
    case StepStatus::in_progress:
        return "[>]";
    case StepStatus::done:
        return "[x]";
    case StepStatus::skipped:
        return "[~]";
    }
    return "[ ]";
}

std::string_view step_status_word(StepStatus status)
{
    switch (status) {
    case StepStatus::pending:
        return "pending";
    case StepStatus::in_progress:
        return "in_progress";
    case StepStatus::done:
        return "done";
    case StepStatus::skipped:
        return "skipped";
    }
    return "pending";
}

std::optional<std::string> parse_plan_step(std::string_view line)
{
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    // Past this test digits < line.size(), so line[digits] and substr(digits + 1) both stay in
    // range; for "1." the rest is empty and refused below.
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

Plan parse_plan_text(std::string_view answer)
{
    Plan plan;
    const std::vector<std::string_view> lines = split_lines(answer);
    bool in_section = false;
    for (auto raw : lines) {
        const std::string_view line = utf8::trim_white_space(raw);
        if (opens_plan_section(line)) {
            in_section = true;
            continue;
        }
        if (!in_section)
            continue;
        // Inside a section a later "## " line replaces an earlier title. Such a line ends here and
        // is not tried as a step.
        if (line.starts_with("## ")) {
            const std::string_view rest = utf8::trim_white_space(line.substr(3));
            if (!is_heading_word(rest))
                plan.title = std::string(rest);
            continue;
        }
        if (auto step = parse_plan_step(without_list_mark(line)))
            plan.steps.push_back({std::move(*step), StepStatus::pending});
    }
    // This fallback scans the lines from the top without needing a section, but strips no list
    // mark, so "- 1. Build" counts only inside a section. A title found above stays.
    if (plan.steps.empty())
        for (auto raw : lines)
            if (auto step = parse_plan_step(utf8::trim_white_space(raw)))
                plan.steps.push_back({std::move(*step), StepStatus::pending});
    return plan;
}

void normalize_plan(Plan& plan)
{
    std::vector<PlanStep> kept;
    for (auto& step : plan.steps) {
        const std::string_view text = utf8::trim_white_space(step.description);
        if (text.empty())
            continue;
        // The text is a view into the old description, so it is copied before plan.steps is
        // replaced. Blank steps do not use up the limit of 8: of ten steps with the first blank,
        // the second to ninth are kept.
        kept.push_back({std::string(utf8::cut_chars(text, plan_texts::max_step_chars)), step.status});
        if (kept.size() == plan_texts::max_steps)
            break;
    }
    plan.steps = std::move(kept);
    if (!plan.title)
        plan.title = std::string(plan_texts::default_title);
}

std::string_view plan_task_hint(std::string_view task)
{
    const std::string lower = ascii_lower(task);
    if (contains_any(task, {"审查", "改动", "评审"}) || contains_any(lower, {"review", "diff"}))
        return plan_texts::hint_code_review;
    // More than three lines is enough by itself, so a four-line task with none of these words
    // still gets the multi-step hint.
    if (contains_any(lower, {"multi", "several file", "多个文件", "复杂"}) || split_lines(task).size() > 3)
        return plan_texts::hint_multi_step;
    return plan_texts::hint_general;
}

std::string render_plan(const Plan& plan)
{
    std::string out;
    if (plan.title) {
        out += "## ";
        out += *plan.title;
        out += "\n\n";
    }
    // Numbers follow the position in this plan, so once normalize_plan drops a blank step the
    // later ones move up by one.
    std::size_t number = 0;
    for (const auto& step : plan.steps) {
        out += step_status_marker(step.status);
        out += ' ';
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
