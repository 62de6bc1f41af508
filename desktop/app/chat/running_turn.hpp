#pragma once
// The "agent-event" payloads of the generation that runs, kept beside the stream to the
// page. A page loaded again while a generation runs (its web process ended) is shown
// that generation as it stands: the text streamed so far, its tool cards with their
// output, its plan, and a confirmation that still waits for its answer, which it can
// then give. The page asks for this when it begins to listen (replay); the page's sink
// then drops what still waited for the page that went and gives the new one these
// payloads first, before anything emitted after them.
//
// Kept in the payloads' own form, shortened: adjacent tokens are joined, and a call's
// adjacent live output too, thinned as the page would keep it (thin_live_output);
// notices are left out (a toast is no state), and a confirmation once it is no longer
// pending. A generation is one claim of the busy flag: a new claim starts a new record,
// and while none is held there is nothing to replay.
//
// Thread rules: any thread. One lock is held while a payload is recorded and handed on
// and while a replay is built and handed on, so the two never interleave; the page's
// sink takes only its own lock inside it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/managed_states.hpp"
#include "app/dispatch/services.hpp"
#include "base/json.hpp"

namespace tavrin::app {

class RunningTurnSink final : public EventSink {
public:
    RunningTurnSink(std::shared_ptr<EventSink> page, const CancelState& cancel,
                    std::shared_ptr<agent::PendingConfirmations> confirmations);

    void emit(std::string_view event, std::string payload) override;
    void emit_written(std::string_view event, WrittenJson payload) override;
    size_t backlog() const override;
    void restart_agent_events(std::vector<std::string> payloads) override;

    // The page has begun to listen to "agent-event": it gets the running generation.
    void replay();

private:
    void record(const std::string& text);
    std::vector<std::string> running_payloads();

    std::shared_ptr<EventSink> m_page;
    std::shared_ptr<std::atomic<bool>> m_busy;
    std::shared_ptr<std::atomic<std::uint64_t>> m_generations;
    std::shared_ptr<agent::PendingConfirmations> m_confirmations;
    std::mutex m_mutex;
    std::uint64_t m_generation = 0; // the claim the record belongs to
    std::vector<Json> m_record;
};

} // namespace tavrin::app
