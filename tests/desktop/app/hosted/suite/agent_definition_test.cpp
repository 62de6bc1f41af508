// What run_agent takes from a task agent's definition, and the texts it makes of it.
#include <gtest/gtest.h>

#include "app/hosted/agent_definition.hpp"

using namespace tavrin;
using namespace tavrin::app;

namespace {

// Feeds small JSON definitions to read_agent_definition and compares the two texts made from the
// result: the instruction that lists the steps, and the system prompt with its rules and
// completion guide. The id given here is what the agent is called when the definition has no
// usable name. The parse result is dereferenced unchecked, so the cases must be valid JSON, though
// they need not be objects.
AgentDefinition read(const char* json, std::string_view id = "agent-id")
{
    return read_agent_definition(*parse_json(json), id);
}

} // namespace

TEST(AgentDefinition, TheTwoStepExampleGivesItsInstruction)
{
    // The first step shows that content wins over the preview, the second that empty content gives
    // way to it.
    const AgentDefinition agent = read(R"({"name": "Nightly", "steps": [
        {"position": 1, "step_title": "A", "content": "first content", "content_preview": "unused"},
        {"position": 2, "step_title": "B", "content": "", "content_preview": "the preview"}]})");
    EXPECT_EQ(agent_instruction(agent), "执行智能体「Nightly」的 2 个步骤：\n\n"
                                        "## 步骤 1: A\n\nfirst content\n\n"
                                        "## 步骤 2: B\n\nthe preview\n\n");
}

TEST(AgentDefinition, StepsFallBackMemberByMember)
{
    struct Case {
        const char* step;
        const char* section;
    };
    // A position that is absent, fractional, a string or beyond the 64-bit signed range
    // (9223372036854775808 is one past its maximum) becomes 0, while -1 is kept. Content of the
    // wrong type gives way to the preview, and a title of the wrong type becomes empty. A step
    // that is no object still counts and gets a section with nothing in it.
    const Case cases[] = {
        {R"({"step_title": "T", "content": "c"})", "## 步骤 0: T\n\nc\n\n"},
        {R"({"position": 2.5, "step_title": "T", "content": "c"})", "## 步骤 0: T\n\nc\n\n"},
        {R"({"position": -1, "step_title": "T", "content": "c"})", "## 步骤 -1: T\n\nc\n\n"},
        {R"({"position": 9223372036854775808, "content": "c"})", "## 步骤 0: \n\nc\n\n"},
        {R"({"position": "3", "step_title": 4, "content": 5, "content_preview": "p"})", "## 步骤 0: \n\np\n\n"},
        {R"("a bare text")", "## 步骤 0: \n\n\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // The doubled braces are fmt's escape for literal ones; only the single pair takes the
        // step.
        const AgentDefinition agent = read(fmt::format(R"({{"name": "N", "steps": [{}]}})", c.step).c_str());
        EXPECT_EQ(agent_instruction(agent), std::string("执行智能体「N」的 1 个步骤：\n\n") + c.section);
    }
}

TEST(AgentDefinition, NameRulesAndCompletionFallBack)
{
    struct Case {
        const char* json;
        std::string name;
        std::size_t steps;
        std::string prompt_end; // what agent_system_prompt puts after "WS"
    };
    // Defaults replace a member that is absent or of the wrong type, not one that is empty: an
    // empty name stays empty instead of becoming "agent-id", and so does an empty completion
    // instruction. Rules that are not strings are skipped, so ["a", 1, "b"] gives two lines.
    const Case cases[] = {
        {R"({"steps": [{}]})", "agent-id", 1, "WS\n\n## 编排规则\n\n\n## 完成指引\n执行完成后报告结果。"},
        {R"({"name": "", "steps": {}, "orchestration_rules": ["a", 1, "b"], "completion": {"instruction": ""}})", "", 0,
         "WS\n\n## 编排规则\na\nb\n\n## 完成指引\n"},
        {R"({"name": 7, "orchestration_rules": "a", "completion": {"instruction": 3}})", "agent-id", 0,
         "WS\n\n## 编排规则\n\n\n## 完成指引\n执行完成后报告结果。"},
        {R"({"name": "N", "completion": "x", "orchestration_rules": ["only"]})", "N", 0,
         "WS\n\n## 编排规则\nonly\n\n## 完成指引\n执行完成后报告结果。"},
        {R"(["not", "an", "object"])", "agent-id", 0, "WS\n\n## 编排规则\n\n\n## 完成指引\n执行完成后报告结果。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const AgentDefinition agent = read(c.json);
        EXPECT_EQ(agent.name, c.name);
        EXPECT_EQ(agent.steps.size(), c.steps);
        EXPECT_EQ(agent_system_prompt("WS", agent), c.prompt_end);
    }
}
