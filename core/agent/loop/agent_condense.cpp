/*
 * Keeps a session's messages within the model's context and brings archived memory back when the
 * user returns to a topic. Over the hard threshold, a finished background summary is tried first,
 * then a summary request on the spot, with a heuristic draft as fallback. Between the thresholds a
 * pool task prepares a summary from copies, and a later condensation step picks it up through the
 * shared SoftCompaction state. The session's epoch ties that summary to the messages it was made
 * from. Promotion moves matching entries out of the layers into the newest user message.
 */
#include "agent/loop/agent_condense.hpp"

#include "agent/agent_texts.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "context/context_repair.hpp"
#include "context/keywords.hpp"
#include "context/layers.hpp"
#include "runtime/pool.hpp"

namespace tavrin::agent {
namespace {

constexpr std::string_view context_target = "tavrin::agent::context";
constexpr std::string_view layers_target = "tavrin::agent::layers";

// Counts keywords that occur anywhere in the text, even inside a longer word: "port" matches
// "report". The caller passes text already in lower case. The minimum of 3 is in bytes, so a
// single character of three UTF-8 bytes qualifies.
std::size_t matching_keywords(const std::vector<std::string>& keywords, const std::string& lowered)
{
    std::size_t n = 0;
    for (const auto& k : keywords)
        if (k.size() >= 3 && lowered.find(to_lower_unicode(k)) != std::string::npos)
            ++n;
    return n;
}

// Drops leading whitespace and one list marker, so that joined decisions read as plain items: "  -
// use a cache" becomes "use a cache".
std::string strip_decision(std::string_view d)
{
    std::size_t pos = 0;
    while (pos < d.size()) {
        // The position advances by whole characters and only past whitespace, so the cut never
        // falls inside a multi-byte character.
        std::size_t next = pos;
        if (!is_space_char(next_char(d, next)))
            break;
        pos = next;
    }
    d.remove_prefix(pos);
    if (d.starts_with("- ") || d.starts_with("* "))
        d.remove_prefix(2);
    else if (d.starts_with("1. "))
        d.remove_prefix(3);
    return std::string(d);
}

std::string render_entry(const CompressedTurn& turn)
{
    std::string out = std::string(texts::promotion_goal) + turn.user_goal;
    if (!turn.decisions.empty()) {
        std::vector<std::string> stripped;
        for (const auto& d : turn.decisions)
            stripped.push_back(strip_decision(d));
        out += texts::promotion_decisions;
        out += join(stripped, texts::promotion_item_separator);
    }
    if (!turn.tool_summaries.empty()) {
        out += texts::promotion_tools;
        out += join(turn.tool_summaries, texts::promotion_item_separator);
    }
    if (!turn.files.empty()) {
        out += texts::promotion_files;
        out += join(turn.files, texts::promotion_file_separator);
    }
    return out;
}

// Plain text is rebuilt with the prefix. In a list of parts, a leading text part is extended in
// place; when the list is empty or begins with another kind of part, the prefix becomes a new
// first part and the others keep their order.
void put_in_front(llm::Content& content, const std::string& prefix)
{
    if (auto* parts = content.as_parts()) {
        if (!parts->empty()) {
            if (auto* text = parts->front().as_text()) {
                text->text = prefix + text->text;
                return;
            }
        }
        parts->insert(parts->begin(), llm::ContentPart::text(prefix));
        return;
    }
    content = llm::Content::text(prefix + *content.as_text());
}

} // namespace

Result<CondensationStep> condensation_step(persist::AgentSession& session, const ContextThresholds& thresholds,
                                           SoftCompaction& soft, const llm::ModelEndpoint& endpoint,
                                           const CondenseOptions& options, std::stop_token stop)
{
    const std::uint64_t size = estimate_tokens(session.messages);
    // A size equal to the threshold still fits. Being back under it also forgets the last
    // oversized condensation, so the next overrun is handled afresh.
    if (size <= thresholds.hard) {
        session.condensed_from = 0;
        return CondensationStep{};
    }

    // A poisoned slot reads as no candidate.
    auto candidate = take_compact_candidate(soft);
    // The candidate may be refused, for instance when it no longer fits the session's epoch;
    // control then goes on to condensing now. The slot is reset on both paths.
    if (candidate && apply_compact_candidate(session.messages, session.layers, session.epoch, *candidate)) {
        reset_soft_compact(soft);
        return CondensationStep{true, true};
    }
    reset_soft_compact(soft);

    auto split = hard_compact(session.messages, thresholds.hard, keep_recent_messages, thresholds.draft);
    // Without a split there is nothing to summarise. The messages are only repaired, and over_hard
    // still makes the loop flush.
    if (!split) {
        repair_tool_call_blocks(session.messages);
        return CondensationStep{false, true};
    }
    // What the messages it keeps weigh, with a summary of the largest size: when that is
    // over the threshold (a long paste among the recent messages), condensing again
    // before the context has grown past where the last such condensation began would
    // cost a request and old messages, and still leave it over.
    std::vector<llm::ChatMessage> kept;
    // The first message survives every condensation; what lies between it and the split index is
    // what the summary replaces.
    kept.push_back(session.messages.front());
    kept.insert(kept.end(), session.messages.begin() + static_cast<std::ptrdiff_t>(split->split),
                session.messages.end());
    const bool stays_over = estimate_tokens(kept) + condensation_max_tokens > thresholds.hard;
    // With a hard threshold of 100000 and a last such condensation at 120000, a size of 110000 is
    // skipped while 121000 condenses again.
    if (stays_over && session.condensed_from != 0 && size <= session.condensed_from) {
        log::get(context_target)
            ->info("condensation skipped: the kept messages stay over the threshold estimated_tokens={} last_from={}",
                   size, session.condensed_from);
        repair_tool_call_blocks(session.messages);
        return CondensationStep{false, true};
    }
    // The copied options get a stop token of their own that follows the run's stop. The callback
    // refers to call_stop and is declared after it, so it is destroyed first.
    CondenseOptions bounded = options;
    std::stop_source call_stop;
    std::stop_callback forward(stop, [&call_stop] { call_stop.request_stop(); });
    bounded.call.stop = call_stop.get_token();
    auto summary = request_condensation(endpoint, split->draft, bounded);
    // Must come before the summary is looked at: a request ended by the stop would otherwise count
    // as a failure, and the draft would replace messages in a run that is already cancelled.
    if (stop.stop_requested())
        return fail(std::string(texts::cancelled), error_code::cancelled);
    std::string text;
    if (summary) {
        text = std::move(*summary);
        log::get(context_target)->info("LLM context condensation ok chars={}", text.size());
    } else {
        log::get(context_target)
            ->warn("LLM condensation failed; using heuristic draft e={}", log_excerpt(summary.error().message));
        // The draft came with the split, so the context shrinks even when the model cannot be
        // reached.
        text = split->draft;
    }
    layer_removed_history(session.messages, session.layers, session.epoch, split->split, text);
    // Remembers the size before this condensation, which the skip test above compares with next
    // time; 0 means the result is expected to fit.
    session.condensed_from = stays_over ? size : 0;
    return CondensationStep{true, true};
}

Result<CondensationStep> condense_before_request(persist::AgentSession& session, const llm::ModelEndpoint& endpoint,
                                                 const CondenseOptions& options, std::stop_token stop)
{
    SoftCompaction none;
    return condensation_step(session, context_thresholds(context_budget_for_model(endpoint.model)), none, endpoint,
                             options, std::move(stop));
}

void start_background_condensation(const persist::AgentSession& session, const ContextThresholds& thresholds,
                                   const std::shared_ptr<SoftCompaction>& soft, const llm::ModelEndpoint& endpoint,
                                   const CondenseOptions& options, std::uint64_t size)
{
    // With soft 60 and hard 100, sizes 61 to 100 start a task. Above that the condensation step
    // acts by itself.
    if (!(thresholds.soft < size && size <= thresholds.hard) || soft->in_flight())
        return;
    auto token = try_start_soft_compact(*soft);
    if (!token)
        return;
    // The task works on its own copies and holds the state; the run never waits for it.
    auto messages = std::make_shared<std::vector<llm::ChatMessage>>(session.messages);
    CondenseOptions bounded = options;
    bounded.draft_tokens = thresholds.draft;
    // The epoch is captured at the start: if the messages are condensed meanwhile, the session's
    // epoch moves on and the late summary can be told apart. The shared pointer keeps the state
    // alive even if the run ends first.
    runtime::post([messages, endpoint, options = std::move(bounded), soft, threshold = thresholds.soft,
                   epoch = session.epoch, token = *token] {
        soft_compact(*messages, endpoint, threshold, keep_recent_messages, epoch, *soft, token, options);
    });
}

// Works on the newest user message: an entry qualifies when at least two of its keywords occur
// there. Chosen entries leave the layers and are rendered in front of the user's text, so each
// exists in one place only. Missing or disabled layers, no entries, or a blank message leave the
// session as it was.
void promote_archived_context(persist::AgentSession& session)
{
    if (!session.layers || !session.layers->enabled)
        return;
    auto& layers = *session.layers;
    if (layers.warm.empty() && layers.cold.empty())
        return;
    auto user = std::find_if(session.messages.rbegin(), session.messages.rend(),
                             [](const llm::ChatMessage& m) { return m.role == llm::Role::user; });
    if (user == session.messages.rend())
        return;
    std::string text(llm::first_text(user->content));
    // The marker is part of the prefix added below, so a message that already received entries is
    // not extended a second time.
    if (text.find(texts::promotion_marker) != std::string::npos)
        return;
    bool blank = true;
    for (std::size_t pos = 0; pos < text.size() && blank;)
        blank = is_space_char(next_char(text, pos));
    if (blank)
        return;

    const std::string lowered = to_lower_unicode(text);
    // Matches are settled for both layers before anything is removed, because the flags use the
    // original indices.
    std::vector<bool> warm_match(layers.warm.size());
    std::vector<bool> cold_match(layers.cold.size());
    std::size_t warm_matches = 0;
    std::size_t cold_matches = 0;
    for (std::size_t i = 0; i < layers.warm.size(); ++i)
        if ((warm_match[i] = matching_keywords(layers.warm[i].keywords, lowered) >= 2))
            ++warm_matches;
    for (std::size_t i = 0; i < layers.cold.size(); ++i)
        if ((cold_match[i] = matching_keywords(layers.cold[i].keywords, lowered) >= 2))
            ++cold_matches;

    std::vector<CompressedTurn> taken;
    // Walking from the back keeps the flags aligned, since an erase shifts only entries already
    // visited. Warm entries go first and share the limit with cold ones: with 5 warm and 6 cold
    // matches, 5 warm and the last 3 cold are taken, and 3 cold stay archived.
    for (std::size_t i = layers.warm.size(); i-- > 0 && taken.size() < promotion_limit;) {
        if (!warm_match[i])
            continue;
        taken.push_back(std::move(layers.warm[i]));
        layers.warm.erase(layers.warm.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (std::size_t i = layers.cold.size(); i-- > 0 && taken.size() < promotion_limit;) {
        if (!cold_match[i])
            continue;
        ColdEntry entry = std::move(layers.cold[i]);
        layers.cold.erase(layers.cold.begin() + static_cast<std::ptrdiff_t>(i));
        // A cold entry is recast as a turn so that both kinds render alike; its conclusion becomes
        // the single item of one list.
        taken.push_back(
            CompressedTurn{std::move(entry.goal), {}, {std::move(entry.conclusion)}, {}, std::move(entry.keywords)});
    }
    if (taken.empty())
        return;
    log::get(layers_target)
        ->info("promoted archived context into hot warm={} cold={} promoted={} warm_entries={} cold_entries={}",
               warm_matches, cold_matches, taken.size(), layers.warm.size(), layers.cold.size());

    std::vector<std::string> rendered;
    for (const auto& turn : taken)
        rendered.push_back(render_entry(turn));
    std::string prefix =
        std::string(texts::promotion_marker) + std::string(texts::promotion_header) + join(rendered, "\n") + "\n\n";
    put_in_front(user->content, prefix);
}

} // namespace tavrin::agent
