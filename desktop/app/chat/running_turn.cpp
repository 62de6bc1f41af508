/*
 * Passes events on to the page while keeping a condensed record of the running generation's agent
 * events, so that a replay can rebuild the page from it. Emitting records the payload first and
 * then forwards it; replay filters the record and restarts the page's agent events with the
 * result. One mutex covers both paths, and a changed generation number empties the record at the
 * next recorded event.
 */
#include "app/chat/running_turn.hpp"

#include "app/chat/event_pump.hpp"

namespace tavrin::app {

namespace {

// A call's joined output is thinned again once it has grown past this much.
constexpr size_t k_output_bytes = 512 * 1024;

// A missing or non-string member reads as empty text. The reference points into `payload` or at
// the static string, so it lasts only while that member is unchanged.
const std::string& text_of(const Json& payload, const char* key)
{
    static const std::string none;
    auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get_ref<const std::string&>() : none;
}

bool same_call(const Json& a, const Json& b)
{
    return text_of(a, "call_id") == text_of(b, "call_id") && text_of(a, "name") == text_of(b, "name");
}

void join_text(Json& into, const Json& more)
{
    into["text"] = text_of(into, "text") + text_of(more, "text");
}

} // namespace

RunningTurnSink::RunningTurnSink(std::shared_ptr<EventSink> page, const CancelState& cancel,
                                 std::shared_ptr<agent::PendingConfirmations> confirmations)
    : m_page(std::move(page)), m_busy(cancel.busy_flag), m_generations(cancel.generations),
      m_confirmations(std::move(confirmations))
{
}

void RunningTurnSink::emit(std::string_view event, std::string payload)
{
    std::lock_guard lock(m_mutex);
    // Recording comes before the forward because the payload is moved away there.
    if (event == agent_event_name)
        record(payload);
    m_page->emit(event, std::move(payload));
}

void RunningTurnSink::emit_written(std::string_view event, WrittenJson payload)
{
    std::lock_guard lock(m_mutex);
    if (event == agent_event_name)
        record(payload.text());
    m_page->emit_written(event, std::move(payload));
}

size_t RunningTurnSink::backlog() const
{
    return m_page->backlog();
}

void RunningTurnSink::restart_agent_events(std::vector<std::string> payloads)
{
    std::lock_guard lock(m_mutex);
    m_page->restart_agent_events(std::move(payloads));
}

void RunningTurnSink::replay()
{
    std::lock_guard lock(m_mutex);
    m_page->restart_agent_events(running_payloads());
}

void RunningTurnSink::record(const std::string& text)
{
    const std::uint64_t generation = m_generations->load();
    if (generation != m_generation) {
        m_record.clear();
        m_generation = generation;
    }
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object())
        return;
    Json& payload = *parsed;
    const std::string type = text_of(payload, "type");
    // Notices reach the page but not the record, so tokens on either side of one still join.
    if (type == "notice")
        return;
    Json* last = m_record.empty() ? nullptr : &m_record.back();
    const bool same_type = last && text_of(*last, "type") == type;
    // Tokens "Hel" and "lo" become one entry "Hello" that keeps the first one's other members.
    if (type == "token" && same_type) {
        join_text(*last, payload);
        return;
    }
    if (type == "tool_output" && same_type && same_call(*last, payload)) {
        join_text(*last, payload);
        if (text_of(*last, "text").size() > k_output_bytes)
            (*last)["text"] = thin_live_output(text_of(*last, "text"), 0);
        return;
    }
    m_record.push_back(std::move(payload));
}

std::vector<std::string> RunningTurnSink::running_payloads()
{
    std::vector<std::string> out;
    // With no generation busy, or a new one that has recorded nothing yet, the list is empty and
    // replay restarts the page with no events.
    if (!m_busy->load() || m_generations->load() != m_generation)
        return out;
    for (const Json& payload : m_record) {
        if (text_of(payload, "type") == "confirm_request") {
            // Only a question still waiting can be answered; a lock error asks nothing.
            auto pending = m_confirmations->contains(text_of(payload, "id"));
            if (!pending || !*pending)
                continue;
        }
        out.push_back(dump_json(payload));
    }
    return out;
}

} // namespace tavrin::app
