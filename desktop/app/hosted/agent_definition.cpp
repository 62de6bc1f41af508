/*
 * Reduces a free-form agent definition to an AgentDefinition and formats two model texts from it.
 * read_agent_definition comes first and settles the fallbacks for name, rules and completion. The
 * steps stay raw JSON, so their members are checked only when agent_instruction formats them.
 */
#include "app/hosted/agent_definition.hpp"

#include <cstdint>
#include <limits>

#include "app/hosted/suite_texts.hpp"

namespace tavrin::app {

namespace {

std::string text_member(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t step_number(const Json& step)
{
    if (!step.is_object())
        return 0;
    auto it = step.find("position");
    if (it == step.end())
        return 0;
    // Unsigned values are handled first because one above the signed maximum does not fit the
    // result and has to give 0. So 7 gives 7, -3 gives -3 through the last line, and 2.5 gives 0.
    if (it->is_number_unsigned()) {
        const auto n = it->get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                        : static_cast<std::int64_t>(n);
    }
    return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

} // namespace

AgentDefinition read_agent_definition(const Json& definition, std::string_view id)
{
    AgentDefinition agent;
    const bool object = definition.is_object();
    auto member = [&](const char* key) -> const Json* {
        if (!object)
            return nullptr;
        auto it = definition.find(key);
        return it == definition.end() ? nullptr : &*it;
    };
    const Json* name = member("name");
    agent.name = name && name->is_string() ? name->get<std::string>() : std::string(id);
    if (const Json* steps = member("steps"); steps && steps->is_array())
        agent.steps.assign(steps->begin(), steps->end());
    if (const Json* rules = member("orchestration_rules"); rules && rules->is_array()) {
        // A flag rather than a test for empty rules, so that an empty first rule keeps its
        // separator: ["", "a"] gives "\na", while ["a", 5, "b"] skips the number and gives "a\nb".
        bool first = true;
        for (const auto& rule : *rules) {
            if (!rule.is_string())
                continue;
            if (!first)
                agent.rules += '\n';
            agent.rules += rule.get<std::string>();
            first = false;
        }
    }
    // The default goes in first and is replaced by any string found, even an empty one.
    agent.completion = std::string(texts::agent_default_completion);
    if (const Json* completion = member("completion"); completion && completion->is_object()) {
        auto it = completion->find("instruction");
        if (it != completion->end() && it->is_string())
            agent.completion = it->get<std::string>();
    }
    return agent;
}

std::string agent_instruction(const AgentDefinition& agent)
{
    std::string out = fmt::format(fmt::runtime(texts::agent_instruction_header), agent.name, agent.steps.size());
    for (const auto& step : agent.steps) {
        // A step that is not an object still gets its section, with number 0 and empty texts.
        std::string body = text_member(step, "content");
        if (body.empty())
            body = text_member(step, "content_preview");
        out += fmt::format(fmt::runtime(texts::agent_instruction_step), step_number(step),
                           text_member(step, "step_title"), body);
    }
    return out;
}

std::string agent_system_prompt(std::string_view workspace_prompt, const AgentDefinition& agent)
{
    return fmt::format(fmt::runtime(texts::agent_system_prompt), workspace_prompt, agent.rules, agent.completion);
}

} // namespace tavrin::app
