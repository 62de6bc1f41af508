/*
 * Shrinks a long conversation by replacing its older messages with a summary. A split index is
 * chosen, messages 1 to split-1 are written out as a plain draft, a model call shortens the draft,
 * and the result is applied with the same split; message 0 stays out of the draft. The work can
 * run in line, or as a background task that leaves its result in a slot for the turn loop to take.
 * Task and loop share only the SoftCompaction object, and the token from try_start must be handed
 * to soft_compact, which uses it to free the slot.
 */
#include "context/context_condense.hpp"

#include <condition_variable>
#include <thread>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "context/context.hpp"
#include "llm/complete.hpp"
#include "llm/texts.hpp"

namespace tavrin::agent {
namespace {

using llm::ChatMessage;
using llm::Role;

constexpr std::string_view log_target = "tavrin::agent::context";
constexpr std::size_t draft_chars = 200;
constexpr std::size_t draft_tool_chars = 80;
constexpr std::size_t draft_bytes_per_message = 256;

constexpr std::string_view condensation_system_prompt =
    "You compress coding-agent chat history for continuity. Keep: user goals, decisions, files touched, "
    "important tool outcomes, open questions. Drop raw file dumps and repetitive tool noise. Write a tight "
    "bullet summary (max ~600 words). Match the language of the draft (Chinese if the draft is mostly "
    "Chinese). Output only the summary \u2014 no preamble.";
constexpr std::string_view condensation_user_prefix = "Compress this draft history:\n\n";
constexpr std::string_view draft_omitted_line = "[{} earlier messages omitted]\n\n";

std::string_view role_label(Role role)
{
    switch (role) {
    case Role::system:
        return "System";
    case Role::user:
        return "User";
    case Role::assistant:
        return "Assistant";
    case Role::tool:
        return "Tool";
    }
    return "User";
}

// Only the message's first text goes into the draft; its tool calls are not written. Tool results
// get the shorter limit because they are mostly bulk.
void append_draft_line(std::string& draft, const ChatMessage& m)
{
    std::string_view text = llm::first_text(m.content);
    std::size_t limit = m.role == Role::tool ? draft_tool_chars : draft_chars;
    std::string_view cut = utf8::cut_chars(text, limit);
    draft += '[';
    draft += role_label(m.role);
    draft += "] ";
    draft += cut;
    // The cut is a prefix of the text, so comparing byte sizes is enough to tell whether anything
    // was dropped.
    if (cut.size() < text.size())
        draft += "\u2026";
    draft += "\n\n";
}

// The newest lines that fit `draft_tokens` together with the header and the count of
// those left out; each line's estimate is taken alone, which never undercounts.
std::string write_draft(const std::vector<ChatMessage>& messages, std::size_t split, std::uint64_t draft_tokens)
{
    std::string draft(condensed_draft_header);
    if (draft_tokens == unlimited_draft) {
        draft.reserve(draft_bytes_per_message * split);
        for (std::size_t i = 1; i < split; ++i)
            append_draft_line(draft, messages[i]);
        return draft;
    }
    // Room for the header and the omission line, whatever its count.
    std::uint64_t used = estimate_text_tokens(condensed_draft_header) +
                         estimate_text_tokens(fmt::format(fmt::runtime(draft_omitted_line), split));
    // Walks back from the split so that the newest messages claim the room first. With split 10
    // and room for messages 9, 8 and 7, first ends at 7 and the omission line counts 6, for
    // messages 1 to 6.
    std::size_t first = split;
    std::string line;
    while (first > 1) {
        line.clear();
        append_draft_line(line, messages[first - 1]);
        const std::uint64_t cost = estimate_text_tokens(line);
        // Stops at the first line that does not fit, even if an older one would, so the kept
        // messages form one unbroken stretch up to the split.
        if (used + cost > draft_tokens)
            break;
        used += cost;
        --first;
    }
    if (first > 1)
        draft += fmt::format(fmt::runtime(draft_omitted_line), first - 1);
    // The lines are written a second time here because the walk above met them in reverse order.
    for (std::size_t i = first; i < split; ++i)
        append_draft_line(draft, messages[i]);
    return draft;
}

} // namespace

// With 30 messages and keep 20 the split starts at 10. If messages 10 and 9 are tool results it
// moves back to 8, the message before them, so the calls stay with their answers and more than
// keep messages remain.
std::optional<std::size_t> condensation_split(const std::vector<ChatMessage>& messages, std::uint64_t keep)
{
    const std::size_t n = messages.size();
    // Also keeps the subtraction below from wrapping. With keep 20, 22 messages give nothing and
    // 23 give a split of 3.
    if (n <= keep + 2)
        return std::nullopt;
    std::size_t s = n - keep;
    // When keep is 0 the split equals n, and the s < n test stops the loop from reading past the
    // end.
    while (s > 1 && s < n && messages[s].role == Role::tool)
        --s;
    if (s <= 1)
        return std::nullopt;
    return s;
}

std::optional<CompactSplit> hard_compact(const std::vector<ChatMessage>& messages, std::uint64_t threshold,
                                         std::uint64_t keep, std::uint64_t draft_tokens)
{
    // The split rule repeats this test, but asking here first spares a short conversation the
    // estimate over its whole text.
    if (messages.size() <= keep + 2)
        return std::nullopt;
    const std::uint64_t estimated = estimate_tokens(messages);
    if (estimated <= threshold)
        return std::nullopt;
    auto split = condensation_split(messages, keep);
    if (!split)
        return std::nullopt;
    log::get(log_target)
        ->info("compacting conversation context estimated_tokens={} msg_count={} compact_count={}", estimated,
               messages.size(), *split - 1);
    return CompactSplit{*split, write_draft(messages, *split, draft_tokens)};
}

std::vector<ChatMessage> condensation_request(std::string_view draft)
{
    std::string user(condensation_user_prefix);
    user += draft;
    return {ChatMessage::text(Role::system, std::string(condensation_system_prompt)),
            ChatMessage::text(Role::user, std::move(user))};
}

Result<std::string> request_condensation(const llm::ModelEndpoint& endpoint, std::string_view draft,
                                         const CondenseOptions& options)
{
    // The bound covers the whole call, retries and their waits included: a watchdog
    // stops the call when it runs out.
    std::stop_source stop;
    // Passes the caller's stop on to the local source, which the watchdog can also trigger. If the
    // caller has already asked to stop, the callback runs at once and the call begins with a
    // stopped token.
    std::stop_callback forward(options.call.stop, [&stop] { stop.request_stop(); });
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    bool timed_out = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate absorbs spurious wake-ups, so false means the time ran out while the call
        // was still unfinished.
        if (!cv.wait_for(lock, options.timeout, [&] { return finished; })) {
            timed_out = true;
            stop.request_stop();
        }
    });
    llm::CallOptions call = options.call;
    call.stop = stop.get_token();
    auto result = llm::complete_chat(endpoint, condensation_request(draft), condensation_max_tokens, call);
    {
        // Set under the mutex so that the change cannot fall between the watchdog's check of the
        // flag and its going to sleep, which would lose the wake-up and cost the full time-out.
        std::lock_guard lock(mutex);
        finished = true;
    }
    cv.notify_all();
    // The join must come before timed_out is read: it makes the watchdog's write visible here
    // without taking the lock.
    watchdog.join();
    // An answer that arrives despite the time-out is still returned, and a failure before it keeps
    // its own error.
    if (!result && timed_out)
        return fail(std::string(condensation_timed_out), error_code::timed_out);
    return result;
}

std::string log_excerpt(std::string_view text, std::size_t max_bytes)
{
    std::string line;
    line.reserve(std::min(text.size(), max_bytes));
    bool blank = false;
    for (char c : utf8::trim_white_space(text)) {
        const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (space) {
            blank = true;
            continue;
        }
        if (blank && !line.empty())
            line += ' ';
        blank = false;
        line += c;
        // One step past the limit is enough to know that a cut is needed, so a huge body is not
        // walked to its end.
        if (line.size() > max_bytes)
            break;
    }
    if (line.size() <= max_bytes)
        return line;
    // The loop copies single bytes and may have stopped inside a character, hence the UTF-8 aware
    // cut. The mark is added after it and is not counted in max_bytes.
    std::string cut(utf8::cut_bytes(line, max_bytes));
    cut += "…";
    return cut;
}

Error completion_json_error(std::string_view body, std::string_view parse_error)
{
    return Error(fmt::format(fmt::runtime(llm::texts::invalid_completion_json), parse_error, body));
}

std::optional<std::uint64_t> SoftCompaction::try_start()
{
    // Tokens start at 1 because 0 in m_owner means a free slot. A refused start uses up a number,
    // which does no harm.
    const std::uint64_t token = m_last_token.fetch_add(1) + 1;
    std::uint64_t none = 0;
    if (!m_owner.compare_exchange_strong(none, token))
        return std::nullopt;
    // Cleared only once the slot is won, so a refused start does not disturb the flag that a
    // running task is watching.
    abort.store(false);
    return token;
}

void SoftCompaction::finish(std::uint64_t token)
{
    // If task 1 was reset and task 2 has started, the owner is 2, so finish(1) finds no match and
    // changes nothing.
    std::uint64_t mine = token;
    m_owner.compare_exchange_strong(mine, 0);
}

void reset_soft_compact(SoftCompaction& state)
{
    // Raised before the slot is freed, because a start that wins the slot clears the flag; in the
    // other order this store could abort the new task.
    state.abort.store(true);
    state.release();
    (void)state.candidate.with([](std::optional<CompactCandidate>& slot) { slot.reset(); });
}

std::optional<CompactCandidate> take_compact_candidate(SoftCompaction& state)
{
    auto taken = state.candidate.with([](std::optional<CompactCandidate>& slot) {
        std::optional<CompactCandidate> out = std::move(slot);
        // A moved-from optional still counts as filled, so without the reset the same slot would
        // yield an emptied candidate next time.
        slot.reset();
        return out;
    });
    if (!taken)
        return std::nullopt;
    return std::move(*taken);
}

void soft_compact(const std::vector<ChatMessage>& messages, const llm::ModelEndpoint& endpoint, std::uint64_t threshold,
                  std::uint64_t keep, std::uint32_t epoch, SoftCompaction& state, std::uint64_t token,
                  const CondenseOptions& options)
{
    // Frees the slot on each way out, early returns and exceptions included; otherwise no later
    // task could start.
    struct FreeSlot {
        SoftCompaction& state;
        std::uint64_t token;
        ~FreeSlot() { state.finish(token); }
    } free_slot{state, token};

    if (state.abort.load())
        return;
    auto split = hard_compact(messages, threshold, keep, options.draft_tokens);
    if (!split)
        return;
    if (state.abort.load())
        return;
    auto log = log::get(log_target);
    std::string summary;
    if (auto answer = request_condensation(endpoint, split->draft, options)) {
        summary = std::move(*answer);
    } else {
        log->warn("soft compact LLM failed; using draft e={}", log_excerpt(answer.error().message));
        summary = split->draft;
    }
    // The model call is the slow step, so a reset is most likely to have come during it; the
    // summary is then dropped.
    if (state.abort.load())
        return;
    auto stored = state.candidate.with([&](std::optional<CompactCandidate>& slot) {
        // The epoch is the one the caller passed in with its copy of the messages. Applying
        // compares it with the current one to spot a history that has been condensed since.
        slot = CompactCandidate{std::move(summary), epoch, split->split};
    });
    if (stored)
        log->info("soft compact candidate ready parent_epoch={}", epoch);
}

bool apply_compact_candidate(std::vector<ChatMessage>& messages, std::optional<MemoryLayers>& layers,
                             std::uint32_t& epoch, const CompactCandidate& candidate)
{
    if (candidate.parent_epoch != epoch)
        return false;
    // A split below 2 leaves no message between message 0 and the split; one equal to the size is
    // accepted and covers all the rest.
    if (candidate.split < 2 || candidate.split > messages.size())
        return false;
    layer_removed_history(messages, layers, epoch, candidate.split, candidate.summary);
    return true;
}

bool apply_compact_candidate(ConversationContext& context, const CompactCandidate& candidate)
{
    return apply_compact_candidate(context.messages, context.layers, context.epoch, candidate);
}

// The first user message that opens with the marker decides. The summary is what follows its first
// blank line; if there is no blank line, or only white space after it, the whole text is returned.
std::optional<std::string> find_condensed_summary(const std::vector<ChatMessage>& messages)
{
    for (const auto& m : messages) {
        if (m.role != Role::user)
            continue;
        std::string_view text = llm::first_text(m.content);
        if (text.size() < condensed_marker.size() || !text.starts_with(condensed_marker))
            continue;
        auto blank = text.find("\n\n");
        if (blank != std::string_view::npos) {
            std::string_view rest = utf8::trim_white_space(text.substr(blank + 2));
            if (!rest.empty())
                return std::string(rest);
        }
        return std::string(text);
    }
    return std::nullopt;
}

} // namespace tavrin::agent
