/*
 * Builds the texts of a suite run by filling the templates of suite_texts.hpp with values the
 * caller passes in. One function words the message that asks for a step, and another adds a
 * finished step's section to the caller's growing report. When a step fails, that report comes
 * back to suite_failure_report, which sets it between a headline and the lists of failed and
 * skipped steps.
 */
#include "app/hosted/suite_report.hpp"

#include <fmt/format.h>

#include "app/hosted/suite_texts.hpp"
#include "base/utf8.hpp"

namespace tavrin::app {

std::string suite_step_prompt(const hosted::SuiteDetail& suite, const hosted::SuiteStep& step)
{
    // An empty description stays empty; only a missing one reads "无".
    const std::string_view description =
        suite.description ? std::string_view(*suite.description) : texts::suite_no_description;
    // fmt::runtime moves the check of the template to run time, so placeholders and arguments must
    // be kept in step by hand; too few arguments throw fmt::format_error.
    return fmt::format(fmt::runtime(texts::suite_step_prompt), suite.title, step.position, suite.step_count,
                       description, step.step_title, step.content);
}

void append_step_section(std::string& report, std::size_t place, std::size_t count, std::string_view answer)
{
    report += fmt::format(fmt::runtime(texts::report_step_section), place, count, answer);
}

std::string suite_failure_report(std::string_view suite_title, std::size_t failed, std::size_t count,
                                 std::string_view step_title, std::string_view reason, std::string_view report,
                                 const std::vector<StepListEntry>& steps)
{
    // Steps are counted from 0 in code and from 1 in the text: failed = 2 of 5 reads "第 3/5 步".
    const std::size_t place = failed + 1;
    std::string out = fmt::format(fmt::runtime(texts::report_headline), suite_title, place, count, step_title);
    const std::string_view done = utf8::trim_white_space(report);
    if (!done.empty()) {
        out += texts::report_completed_heading;
        out += done;
        out += "\n\n";
    } else if (failed > 0) {
        // As a count, `failed` is the number of steps before the failed one. When it is 0 none
        // ran, and both branches are skipped.
        out += fmt::format(fmt::runtime(texts::report_nothing_to_show), failed);
    }
    out += texts::report_failed_heading;
    out += fmt::format(fmt::runtime(texts::report_failed_step), place, count, step_title, reason);
    bool heading = false;
    for (const auto& entry : steps) {
        if (entry.index <= failed)
            continue;
        // The heading waits for the first entry after the failed step, so a failure at the last
        // step leaves no empty section.
        if (!heading) {
            out += texts::report_not_run_heading;
            heading = true;
        }
        out += fmt::format(fmt::runtime(texts::report_not_run_step), entry.index + 1, count, entry.title);
    }
    return out;
}

} // namespace tavrin::app
