/*
 * Puts two planning questions to the model and reduces the streamed answers to a bool or a plan.
 * Both go through ask, which joins the text events into one string; decide_plan_needed searches it
 * for a word, while generate_plan parses and then normalises it. A failure shows in the result
 * only as missing text, so each caller gives an empty answer a meaning of its own.
 */
#include "agent/plan/plan_requests.hpp"

#include "agent/plan/plan_texts.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "llm/stream.hpp"

namespace tavrin::agent {

namespace {

using llm::ChatMessage;
using llm::Role;
using llm::StreamEvent;

enum class StreamErrors { ignore, log };

// The answer's text as far as it streamed: every text event until done or the close.
std::string ask(const llm::ModelEndpoint& endpoint, std::vector<ChatMessage> messages, std::string question,
                std::uint64_t max_tokens, const llm::CallOptions& options, StreamErrors errors)
{
    // The vector is this function's own copy, so the appended question does not reach the caller's
    // conversation.
    messages.push_back(ChatMessage::text(Role::user, std::move(question)));
    auto [sender, receiver] = runtime::channel<StreamEvent>();
    // The events are queued unbounded, so the call may run to its end before they are read.
    (void)llm::stream_chat(endpoint, messages, std::nullopt, max_tokens, std::move(sender), options);
    std::string answer;
    while (auto event = receiver.recv()) {
        if (const auto* text = std::get_if<StreamEvent::Text>(&event->value)) {
            answer += text->text;
        } else if (const auto* error = std::get_if<StreamEvent::Error>(&event->value)) {
            // An error event does not end the loop: text before and after it is kept, and reading
            // goes on until done or the close.
            if (errors == StreamErrors::log)
                log::get(plan_texts::log_target)->warn(fmt::runtime(plan_texts::log_llm_error), error->message);
        } else if (std::holds_alternative<StreamEvent::Done>(event->value)) {
            break;
        }
    }
    return answer;
}

} // namespace

std::string task_text(const std::vector<ChatMessage>& messages)
{
    // Walking from the back stops at the newest user message, even if it holds no text; older ones
    // are not tried.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->role == Role::user)
            return std::string(llm::first_text(it->content));
    return {};
}

bool decide_plan_needed(const llm::ModelEndpoint& endpoint, const std::vector<ChatMessage>& messages,
                        const llm::CallOptions& options)
{
    std::string question = std::string(plan_texts::task_prefix) + task_text(messages);
    question += plan_texts::decision_rules;
    const std::string answer =
        ask(endpoint, messages, std::move(question), plan_texts::decision_max_tokens, options, StreamErrors::ignore);
    // A search instead of an equality test lets "True." count as yes; an empty answer counts as
    // no.
    return ascii_lower(utf8::trim_white_space(answer)).find(plan_texts::decision_word) != std::string::npos;
}

Plan generate_plan(const llm::ModelEndpoint& endpoint, const std::vector<ChatMessage>& messages,
                   const llm::CallOptions& options)
{
    std::string question(plan_task_hint(task_text(messages)));
    question += "\n\n";
    question += plan_texts::plan_prompt;
    Plan plan = parse_plan_text(
        ask(endpoint, messages, std::move(question), plan_texts::plan_max_tokens, options, StreamErrors::log));
    normalize_plan(plan);
    return plan;
}

} // namespace tavrin::agent
