/*
 * Rebuilds a message list so that tool calls and their results stand together. A read-only check
 * runs first, and a list that passes is not touched. Otherwise the messages are moved through two
 * passes: neighbouring assistant messages are merged, then each block of calls is written out with
 * its results in call order, stubs filling the gaps and stray tool messages left out.
 */
#include "context/context_repair.hpp"

#include <map>
#include <set>
#include <string>

#include "base/log.hpp"

namespace tavrin::agent {
namespace {

using llm::ChatMessage;
using llm::Role;

// Appends `next` to the assistant message `last`: text joined by "\n", calls appended.
void merge_assistant(ChatMessage& last, ChatMessage&& next)
{
    std::string_view added = llm::first_text(next.content);
    if (!added.empty()) {
        std::string& text = llm::text_mut(last.content);
        if (!text.empty())
            text += '\n';
        text += added;
    }
    if (next.tool_calls) {
        if (!last.tool_calls)
            last.tool_calls = std::move(next.tool_calls);
        else
            for (auto& call : *next.tool_calls)
                last.tool_calls->push_back(std::move(call));
    }
}

std::vector<ChatMessage> merge_assistant_runs(std::vector<ChatMessage>&& in)
{
    std::vector<ChatMessage> out;
    out.reserve(in.size());
    for (auto& m : in) {
        // Compares with the last message written, not the last one read, so a run of three
        // assistant messages folds into the first.
        if (m.role == Role::assistant && !out.empty() && out.back().role == Role::assistant)
            merge_assistant(out.back(), std::move(m));
        else
            out.push_back(std::move(m));
    }
    return out;
}

ChatMessage stub_for(const std::string& id)
{
    return ChatMessage::text(Role::tool, std::string(tool_result_stub), id);
}

std::vector<ChatMessage> rebuild_blocks(std::vector<ChatMessage>&& in)
{
    std::vector<ChatMessage> out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        ChatMessage& m = in[i];
        if (m.role == Role::tool) { // not right after a block: an orphan
            ++i;
            continue;
        }
        if (m.role != Role::assistant || !m.tool_calls || m.tool_calls->empty()) {
            out.push_back(std::move(m));
            ++i;
            continue;
        }
        // Keeps call order and repeated ids for the output, while the set below holds each id once
        // for counting.
        std::vector<std::string> call_ids;
        for (const auto& call : *m.tool_calls)
            call_ids.push_back(call.id);
        std::set<std::string> expected(call_ids.begin(), call_ids.end());

        std::size_t j = i + 1;
        std::map<std::string, ChatMessage> results;
        for (; j < in.size() && in[j].role == Role::tool; ++j) {
            // A tool message without an id cannot be matched to a call, so it is dropped.
            if (!in[j].tool_call_id)
                continue;
            std::string id = *in[j].tool_call_id;
            // When two results carry the same id the later one wins. The id was copied out first
            // because the message is moved from here.
            results.insert_or_assign(std::move(id), std::move(in[j]));
        }
        std::size_t missing = 0;
        // Sizes alone are not enough: calls a and b with results b and c are two against two, yet
        // a is missing. The loop below catches that.
        bool differ = results.size() != expected.size();
        for (const auto& id : expected) {
            if (!results.contains(id)) {
                ++missing;
                differ = true;
            }
        }
        if (differ)
            log::get("tavrin::agent::context")
                ->warn("repairing incomplete tool_calls block with stubs expected={} got={} missing={}",
                       expected.size(), results.size(), missing);

        out.push_back(std::move(m));
        // Erasing a used result means a repeated id gets the answer once and a stub after that.
        // Results left in the map answer no call and are dropped.
        for (const auto& id : call_ids) {
            auto it = results.find(id);
            if (it != results.end()) {
                out.push_back(std::move(it->second));
                results.erase(it);
            } else {
                out.push_back(stub_for(id));
            }
        }
        i = j;
    }
    return out;
}

// Whether the repair would give the list back as it is: no assistant follows an
// assistant, no tool message stands outside a block, and each block's results answer
// its calls (ids all different) one by one in call order. Any other list comes out
// different.
bool in_shape(const std::vector<ChatMessage>& messages)
{
    std::size_t i = 0;
    while (i < messages.size()) {
        const ChatMessage& m = messages[i];
        if (m.role == Role::tool)
            return false;
        if (m.role == Role::assistant && i + 1 < messages.size() && messages[i + 1].role == Role::assistant)
            return false;
        // Moves on to where the first result should be; the inner loop then advances the index
        // together with the calls. A surplus tool message after the block is caught by the first
        // test of the next round.
        ++i;
        if (m.role != Role::assistant || !m.tool_calls || m.tool_calls->empty())
            continue;
        const auto& calls = *m.tool_calls;
        for (std::size_t c = 0; c < calls.size(); ++c, ++i) {
            // The bounds test must come first, as a list may end in the middle of a block. A
            // message with no id compares unequal to any call id.
            if (i >= messages.size() || messages[i].role != Role::tool || messages[i].tool_call_id != calls[c].id)
                return false;
            // A repeated id keeps one answer and stubs the other.
            for (std::size_t earlier = 0; earlier < c; ++earlier)
                if (calls[earlier].id == calls[c].id)
                    return false;
        }
    }
    return true;
}

} // namespace

bool repair_tool_call_blocks(std::vector<ChatMessage>& messages)
{
    if (in_shape(messages))
        return false;
    std::vector<ChatMessage> list = std::move(messages);
    // Merging has to come before rebuilding. For an assistant calling a, an assistant calling b,
    // then results a and b, rebuilding alone would stub a and discard its real result; merged,
    // both calls find their answers.
    if (list.size() >= 2)
        list = merge_assistant_runs(std::move(list));
    messages = rebuild_blocks(std::move(list));
    return true;
}

} // namespace tavrin::agent
