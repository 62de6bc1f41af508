/*
 * Files the messages a condensation cuts from a conversation into two memory levels, leaving one
 * summary message in their place. Control enters at layer_removed_history, which rebuilds the live
 * list first and then slices the removed part into user turns. Each slice passes through
 * summarize_turn and push_layers in list order, which keeps both levels oldest first. The text
 * helpers work on views into the messages and copy only clipped pieces, so the removed messages
 * must outlive the summarizing. The JSON writers and the readers at the end share key names and
 * have to change together.
 */
#include "context/layers.hpp"

#include <algorithm>
#include <limits>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "context/context_repair.hpp"
#include "context/keywords.hpp"

namespace tavrin::agent {
namespace {

using llm::ChatMessage;
using llm::Role;

// These limits count characters, through utf8::cut_chars, while the word length test in
// summarize_assistant counts bytes.
constexpr std::size_t goal_chars = 200;
constexpr std::size_t decision_chars = 120;
constexpr std::size_t file_chars = 80;
constexpr std::size_t summary_line_chars = 120;
constexpr std::size_t max_keywords = 20;
constexpr std::string_view call_summary_suffix = " \u2192 \u2026";

// Starts from an explicit array so that an empty list is still written as [].
Json string_list(const std::vector<std::string>& items)
{
    Json out = Json::array();
    for (const auto& s : items)
        out.push_back(s);
    return out;
}

std::string_view strip_cr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Calls f with each run of non-space characters. next_char moves pos past the character it
// decodes, so `at` keeps that character's first byte and a word ends just before its space. For
// "ab c" the space at byte 2 yields "ab"; "c" starts at 3 and is delivered after the loop, as no
// space follows it.
template<class F>
void for_each_word(std::string_view s, F&& f)
{
    std::size_t pos = 0;
    std::size_t word_start = 0;
    bool in_word = false;
    while (pos < s.size()) {
        std::size_t at = pos;
        bool space = is_space_char(next_char(s, pos));
        if (!space && !in_word) {
            word_start = at;
            in_word = true;
        } else if (space && in_word) {
            f(s.substr(word_start, at - word_start));
            in_word = false;
        }
    }
    if (in_word)
        f(s.substr(word_start));
}

// Expects a trimmed line, so indented items match too. Of numbered items only the literal "1. "
// counts; "2. " and "10. " do not.
bool is_decision_line(std::string_view line)
{
    return (line.size() >= 2 && (line.starts_with("- ") || line.starts_with("* "))) ||
           (line.size() >= 3 && line.starts_with("1. "));
}

// Appends to the turn and overwrites nothing, so several assistant messages of one turn add up. A
// tool call leaves its name without the arguments; its result arrives separately, from the tool
// message.
void summarize_assistant(const ChatMessage& m, std::string_view text, CompressedTurn& turn)
{
    if (m.tool_calls)
        for (const auto& call : *m.tool_calls)
            turn.tool_summaries.push_back(call.function.name + std::string(call_summary_suffix));

    std::size_t start = 0;
    // The bound is inclusive because start equals text.size() after a final newline: "a\n" gives
    // "a", then an empty line at 2, where find returns npos and the break ends the loop. Empty
    // text takes one harmless pass the same way.
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        line = utf8::trim_white_space(strip_cr(line));
        if (is_decision_line(line))
            turn.decisions.emplace_back(utf8::cut_chars(line, decision_chars));
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }

    // Any dot makes a word file-like: "main.cpp," is kept with its comma, while "a.c" is too short
    // at 3 bytes.
    for_each_word(text, [&](std::string_view word) {
        if (word.size() >= 4 && word.find('.') != std::string_view::npos && !word.starts_with("http"))
            turn.files.emplace_back(utf8::cut_chars(word, file_chars));
    });
    extract_keywords(text, turn.keywords);
}

// Tool summaries, files and all decisions after the first are dropped here and cannot be recovered
// from the cold level.
ColdEntry cool_down(const CompressedTurn& turn)
{
    return ColdEntry{
        turn.user_goal,
        turn.decisions.empty() ? std::string(no_conclusion) : turn.decisions.front(),
        turn.keywords,
    };
}

// The oldest entry's goal grows with every merge: appended in place, so a long session's
// filing does not copy the whole accumulated goal each time.
void merge_cold_into(ColdEntry& into, ColdEntry&& next)
{
    into.goal += "; ";
    into.goal += next.goal;
    // The newer conclusion wins even when it is the no_conclusion text.
    into.conclusion = std::move(next.conclusion);
    into.keywords.insert(into.keywords.end(), std::make_move_iterator(next.keywords.begin()),
                         std::make_move_iterator(next.keywords.end()));
    // Two full lists make 40 entries; sorting, removing repeats and cutting bring them back to 20,
    // and words late in byte order go first.
    normalize_keywords(into.keywords, max_keywords);
}

} // namespace

ConversationContext new_conversation_context(std::string system_prompt)
{
    ConversationContext context;
    context.messages.push_back(ChatMessage::text(Role::system, std::move(system_prompt)));
    // The optional must be engaged here, since layer_removed_history files nothing while it is
    // empty.
    context.layers = MemoryLayers{};
    return context;
}

Json compressed_turn_json(const CompressedTurn& turn)
{
    Json out = Json::object();
    out["user_goal"] = turn.user_goal;
    out["tool_summaries"] = string_list(turn.tool_summaries);
    out["decisions"] = string_list(turn.decisions);
    out["files"] = string_list(turn.files);
    out["keywords"] = string_list(turn.keywords);
    return out;
}

Json cold_entry_json(const ColdEntry& entry)
{
    Json out = Json::object();
    out["goal"] = entry.goal;
    out["conclusion"] = entry.conclusion;
    out["keywords"] = string_list(entry.keywords);
    return out;
}

ChatMessage condensed_message(std::string_view summary)
{
    std::string text(condensed_prefix);
    text += summary;
    return ChatMessage::text(Role::user, std::move(text));
}

// Walks the messages once, collecting raw keywords from user and assistant texts, and normalizes
// them only at the end so that the limit applies to the turn as a whole.
CompressedTurn summarize_turn(std::span<const ChatMessage> messages)
{
    CompressedTurn turn;
    for (const auto& m : messages) {
        std::string_view text = llm::first_text(m.content);
        switch (m.role) {
        case Role::system:
            break;
        case Role::user:
            // Plain assignment: with several user messages the last one would set the goal. Slices
            // from layer_removed_history hold exactly one.
            turn.user_goal = std::string(utf8::cut_chars(text, goal_chars));
            extract_keywords(text, turn.keywords);
            break;
        case Role::assistant:
            summarize_assistant(m, text, turn);
            break;
        case Role::tool: {
            // Without a newline find gives npos and the whole text is the first line. A result
            // that opens with an empty line adds no summary.
            std::string_view first = strip_cr(text.substr(0, text.find('\n')));
            if (!first.empty())
                turn.tool_summaries.emplace_back(utf8::cut_chars(first, summary_line_chars));
            break;
        }
        }
    }
    normalize_keywords(turn.keywords, max_keywords);
    return turn;
}

// Warm is settled before cold because its overflow feeds cold. With the defaults, an eleventh turn
// moves the oldest warm one to cold; a twenty-first cold entry makes entries 0 and 1 merge,
// leaving 20.
void push_layers(MemoryLayers& layers, CompressedTurn turn)
{
    layers.warm.push_back(std::move(turn));
    while (layers.warm.size() > layers.warm_capacity) {
        layers.cold.push_back(cool_down(layers.warm.front()));
        layers.warm.erase(layers.warm.begin());
    }
    // The second test protects cold[1]: with a capacity of 0 the loop stops at one merged entry.
    while (layers.cold.size() > layers.cold_capacity && layers.cold.size() >= 2) {
        merge_cold_into(layers.cold[0], std::move(layers.cold[1]));
        layers.cold.erase(layers.cold.begin() + 1);
    }
}

void layer_removed_history(std::vector<ChatMessage>& messages, std::optional<MemoryLayers>& layers,
                           std::uint32_t& epoch, std::size_t split, std::string_view summary)
{
    // A split outside the list is a caller's fault: change nothing rather than guess.
    if (split < 1 || split > messages.size())
        return;
    // Message 0, the system prompt, stays out of the range; a split of 1 makes it empty.
    std::vector<ChatMessage> removed(std::make_move_iterator(messages.begin() + 1),
                                     std::make_move_iterator(messages.begin() + static_cast<std::ptrdiff_t>(split)));
    std::vector<ChatMessage> next;
    // Of 10 messages with split 6, five are removed and 10 - 5 + 1 = 6 remain: the prompt, the
    // summary and four kept ones.
    next.reserve(messages.size() - removed.size() + 1);
    next.push_back(std::move(messages.front()));
    next.push_back(condensed_message(summary));
    next.insert(next.end(), std::make_move_iterator(messages.begin() + static_cast<std::ptrdiff_t>(split)),
                std::make_move_iterator(messages.end()));
    // The cut can part a tool call from its result, so the joined list is repaired before it goes
    // live.
    repair_tool_call_blocks(next);
    messages = std::move(next);
    // Stops at the maximum because an unsigned increment would wrap to 0 and repeat old epochs.
    if (epoch < std::numeric_limits<std::uint32_t>::max())
        ++epoch;

    // The condensation is already applied at this point; returning early skips only the filing.
    if (!layers || removed.empty() || !layers->enabled)
        return;

    // A turn runs from one user message up to the next; leading messages belong to
    // the first turn; no user message at all means no turn.
    auto first_user =
        std::find_if(removed.begin(), removed.end(), [](const ChatMessage& m) { return m.role == Role::user; });
    if (first_user == removed.end())
        return;
    std::size_t filed = 0;
    std::size_t turn_start = 0;
    // i marks the end of a turn and runs to removed.size() inclusive, so the end of the list
    // closes the last turn; the bounds test must precede the index. For assistant, user,
    // assistant, user, tool, the first user is at 1, and the turns are [0,3) and [3,5).
    for (std::size_t i = static_cast<std::size_t>(first_user - removed.begin()) + 1; i <= removed.size(); ++i) {
        if (i < removed.size() && removed[i].role != Role::user)
            continue;
        std::span<const ChatMessage> turn(removed.data() + turn_start, i - turn_start);
        push_layers(*layers, summarize_turn(turn));
        ++filed;
        turn_start = i;
    }
    log::get("tavrin::agent::layers")
        ->info("removed history layered into warm/cold removed={} warm={} warm_entries={} cold_entries={}",
               removed.size(), filed, layers->warm.size(), layers->cold.size());
}

void layer_removed_history(ConversationContext& context, std::size_t split, std::string_view summary)
{
    layer_removed_history(context.messages, context.layers, context.epoch, split, summary);
}

} // namespace tavrin::agent

namespace tavrin {

Result<agent::CompressedTurn> JsonRead<agent::CompressedTurn>::read(const Json& v)
{
    if (!v.is_object())
        return fail(invalid_type(v, "struct CompressedTurn"));
    // The key list, the reads below and compressed_turn_json name the same five keys. The first
    // read that fails ends the function with its error.
    auto r = TRY(Record::open(v, "CompressedTurn", {"user_goal", "tool_summaries", "decisions", "files", "keywords"}));
    agent::CompressedTurn t;
    t.user_goal = TRY(r.req<std::string>("user_goal"));
    t.tool_summaries = TRY(r.req<std::vector<std::string>>("tool_summaries"));
    t.decisions = TRY(r.req<std::vector<std::string>>("decisions"));
    t.files = TRY(r.req<std::vector<std::string>>("files"));
    t.keywords = TRY(r.req<std::vector<std::string>>("keywords"));
    return t;
}

Result<agent::ColdEntry> JsonRead<agent::ColdEntry>::read(const Json& v)
{
    if (!v.is_object())
        return fail(invalid_type(v, "struct ColdEntry"));
    auto r = TRY(Record::open(v, "ColdEntry", {"goal", "conclusion", "keywords"}));
    agent::ColdEntry e;
    e.goal = TRY(r.req<std::string>("goal"));
    e.conclusion = TRY(r.req<std::string>("conclusion"));
    // Taken as stored; sorting and the limit apply again only when the entry is merged.
    e.keywords = TRY(r.req<std::vector<std::string>>("keywords"));
    return e;
}

} // namespace tavrin
