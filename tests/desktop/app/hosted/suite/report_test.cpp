// The texts of a suite run: each step's user message, the report built from the steps'
// answers, and the failure report.
#include <gtest/gtest.h>

#include "app/hosted/suite_report.hpp"

using namespace tavrin;
using namespace tavrin::app;

namespace {

// Compares the texts of a suite run character by character: the message that opens a step, the
// report that grows by one section per step, and the report for a step that failed. The helpers
// build a suite and a step in which only the description and the position vary, so a difference
// between cases comes from those two. The functions get all their input as arguments, so no app or
// server is needed.
hosted::SuiteDetail suite_with(std::optional<std::string> description)
{
    hosted::SuiteDetail suite;
    suite.id = "s";
    suite.title = "Nightly";
    suite.description = std::move(description);
    suite.step_count = 5;
    return suite;
}

hosted::SuiteStep step_at(std::int64_t position)
{
    hosted::SuiteStep step;
    step.position = position;
    step.step_title = "Build";
    step.content = "run the build\nand report";
    return step;
}

// Positions here start at 0 while the reports count from 1, so the entry {1, "Two"} is printed as
// 2/3.
const std::vector<StepListEntry> three{{0, "One"}, {1, "Two"}, {2, "Three"}};

} // namespace

TEST(SuiteStepPrompt, NumbersByPositionAndStepCountAndNamesTheDescription)
{
    struct Case {
        std::optional<std::string> description;
        std::int64_t position;
        std::string expected;
    };
    // The number is the step's own position over the suite's step_count, with no clamping:
    // position 20 in a suite of 5 reads 20/5. Only an absent description is replaced by 无.
    const Case cases[] = {
        {"Checks things", 20,
         "你正在执行任务套件「Nightly」的步骤 20/5。\n\n任务说明：Checks things\n\n"
         "请执行以下步骤，完成后简要报告结果：\n\n## Build\n\nrun the build\nand report"},
        {std::nullopt, 1,
         "你正在执行任务套件「Nightly」的步骤 1/5。\n\n任务说明：无\n\n"
         "请执行以下步骤，完成后简要报告结果：\n\n## Build\n\nrun the build\nand report"},
        // An empty description stays empty; a negative position keeps its sign.
        {"", -3,
         "你正在执行任务套件「Nightly」的步骤 -3/5。\n\n任务说明：\n\n"
         "请执行以下步骤，完成后简要报告结果：\n\n## Build\n\nrun the build\nand report"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(suite_step_prompt(suite_with(c.description), step_at(c.position)), c.expected);
}

TEST(SuiteReport, SectionsFollowEachOtherUntrimmed)
{
    std::string report;
    // Each section is its heading, the answer as it came, and two line breaks. An answer that ends
    // in a line break of its own is therefore followed by three in all.
    append_step_section(report, 1, 2, "  first\n");
    append_step_section(report, 2, 2, "");
    EXPECT_EQ(report, "## 步骤 1/2\n  first\n\n\n## 步骤 2/2\n\n\n");
}

TEST(SuiteFailureReport, PiecesDependOnWhatCameBeforeAndAfter)
{
    // failed is an index from 0: a value of 1 means that one step was completed and is reported as
    // 2/3.
    struct Case {
        const char* name;
        std::size_t failed;
        std::string report;
        std::string expected;
    };
    // What stands before the failed step depends on the earlier ones: nothing if it was the first,
    // a sentence if they left only blanks (U+3000 included), otherwise their report without its
    // outer blanks. The list of steps not run is dropped when the last step fails.
    const Case cases[] = {
        {"first of three", 0, "",
         "套件「Nightly」未全部完成：第 1/3 步失败（One）。\n\n"
         "## 失败步骤\n\n### 步骤 1/3 · One\n\n原因：boom\non two lines\n\n"
         "## 未执行步骤\n\n- 步骤 2/3 · Two\n- 步骤 3/3 · Three\n"},
        {"earlier steps left only blanks", 2, " \n\u3000\t",
         "套件「Nightly」未全部完成：第 3/3 步失败（Three）。\n\n"
         "前 2 步已执行，但未留下可展示的报告。\n\n"
         "## 失败步骤\n\n### 步骤 3/3 · Three\n\n原因：boom\non two lines\n\n"},
        {"the completed steps quoted trimmed", 1, "## 步骤 1/3\nA1\n\n",
         "套件「Nightly」未全部完成：第 2/3 步失败（Two）。\n\n"
         "## 已完成步骤\n\n## 步骤 1/3\nA1\n\n"
         "## 失败步骤\n\n### 步骤 2/3 · Two\n\n原因：boom\non two lines\n\n"
         "## 未执行步骤\n\n- 步骤 3/3 · Three\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(suite_failure_report("Nightly", c.failed, 3, three[c.failed].title, "boom\non two lines", c.report,
                                       three),
                  c.expected);
    }
}
