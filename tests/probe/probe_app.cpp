/*
 * Builds an application context whose events and window operations turn into text lines, and runs
 * commands against it. ProbeApp creates the event sink first, shares it with the context and then
 * gives that context to the dispatcher. Emitted events are both printed and recorded, so that
 * waits and id lookups can search them later. invoke_once runs a single command and collects its
 * lines, while AnswerCounter serves callers that start many. Callbacks may come from other
 * threads, so the event record, the collected lines and the counter each have a mutex.
 */
#include "probe_app.hpp"

#include <cstdlib>

#include "allow/allow_file.hpp"
#include "app/dispatch/display_path.hpp"
#include "app/dispatch/initial_states.hpp"

namespace tavrin::probe {

void ProbeEvents::emit(std::string_view event, std::string payload)
{
    Seen seen;
    // A payload that is not a JSON object is still printed and recorded, with an empty type and no
    // id. Parsing happens before the lock, which keeps the locked part short.
    if (auto parsed = parse_json(payload); parsed && parsed->is_object()) {
        if (auto t = parsed->find("type"); t != parsed->end() && t->is_string())
            seen.type = t->get<std::string>();
        if (auto i = parsed->find("id"); i != parsed->end() && i->is_string())
            seen.id = i->get<std::string>();
    }
    {
        // One lock for the line and the record, so both keep the same order.
        std::lock_guard lock(m_mutex);
        // The payload goes out as it was emitted, not re-serialised.
        m_lines(fmt::format("{{\"event\":{},\"payload\":{}}}", dump_json(Json(std::string(event))), payload));
        m_seen.push_back(std::move(seen));
    }
    m_cv.notify_all();
}

bool ProbeEvents::wait_for_event(const std::string& type, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The scan position lives outside the predicate, so each wake-up looks only at events added
    // since the last one.
    size_t scanned = m_cursor;
    auto found = [&] {
        for (; scanned < m_seen.size(); ++scanned)
            if (m_seen[scanned].type == type)
                return true;
        return false;
    };
    if (!m_cv.wait_for(lock, timeout, found))
        return false;
    // Moves past the match and everything before it. With events A, B, A, a wait for B sets the
    // cursor to 2, and a following wait for A matches the last one. A time-out leaves the cursor
    // alone, so a later wait for another type searches the same events again.
    m_cursor = scanned + 1;
    return true;
}

std::optional<std::string> ProbeEvents::latest_id(const std::string& type)
{
    std::lock_guard lock(m_mutex);
    // Searches the whole record from the newest back, whatever the cursor, and passes over events
    // of the type that carry no id.
    for (auto it = m_seen.rbegin(); it != m_seen.rend(); ++it)
        if (it->type == type && it->id)
            return it->id;
    return std::nullopt;
}

// Takes no lock of its own: calls from several threads rely on the sink being thread-safe.
void ProbeWindow::record(Json op)
{
    Json line = Json::object();
    line["window"] = std::move(op);
    m_lines(dump_json(line));
}

void ProbeWindow::set_titlebar_theme(bool dark)
{
    record({{"op", "set_titlebar_theme"}, {"dark", dark}});
}

Result<void> ProbeWindow::set_title(const std::string& title)
{
    record({{"op", "set_title"}, {"title", title}});
    return {};
}

Result<void> ProbeWindow::finish_startup(bool dark)
{
    record({{"op", "finish_startup"}, {"dark", dark}});
    return {};
}

void ProbeWindow::clear_taskbar_progress()
{
    record({{"op", "clear_taskbar_progress"}});
}

Result<void> ProbeWindow::set_compact_mode(bool compact)
{
    record({{"op", "set_compact_mode"}, {"compact", compact}});
    return {};
}

Result<void> ProbeWindow::snap_compact_window()
{
    record({{"op", "snap_compact_window"}});
    return {};
}

Result<void> ProbeWindow::save_window_state(bool maximized)
{
    record({{"op", "save_window_state"}, {"maximized", maximized}});
    return {};
}

std::optional<std::filesystem::path> EnvFolderPicker::pick_folder(std::string_view)
{
    const char* pick = std::getenv("TAVRIN_PROBE_PICK");
    if (!pick || std::string_view(pick) == "cancel")
        return std::nullopt;
    return std::filesystem::path(pick);
}

std::string probe_work_dir(const std::optional<std::string>& given)
{
    if (!given)
        return app::initial_work_dir_from_config();
    if (app::path_kind(*given) != app::PathKind::directory)
        return *given;
    return app::initial_work_dir(given);
}

ProbeApp::ProbeApp(std::string work_dir, std::shared_ptr<const app::CommandTable> table, LineSink lines)
    : events(std::make_shared<ProbeEvents>(lines))
{
    // Uses the allow rules file of the configuration folder, so a probe run works on the same
    // rules as the allow commands.
    context = std::make_shared<app::AppContext>(app::AppContext{
        app::create_managed_states(allow::allow_rules_path(), std::move(work_dir)),
        events,
        std::make_shared<ProbeWindow>(lines),
        std::make_shared<EnvFolderPicker>(),
        std::make_shared<app::SystemOpener>(),
    });
    dispatcher = std::make_unique<app::Dispatcher>(std::move(table), context);
}

std::optional<InvokeOutput> invoke_once(std::string work_dir, std::shared_ptr<const app::CommandTable> table,
                                        const std::string& command, Json payload, std::chrono::milliseconds timeout,
                                        const PrepareContext& prepare)
{
    // Shared with the fakes and the responder, which may outlive this call on a pool thread.
    struct Record {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<app::InvokeAnswer> answer;
        std::vector<std::string> lines;
    };
    auto record = std::make_shared<Record>();
    ProbeApp app(std::move(work_dir), std::move(table), [record](const std::string& line) {
        std::lock_guard lock(record->mutex);
        record->lines.push_back(line);
    });
    if (prepare)
        prepare(*app.context);
    app::Responder responder(command, [record](app::InvokeAnswer got) {
        std::lock_guard lock(record->mutex);
        record->answer = std::move(got);
        record->answered.notify_all();
    });
    app::dispatch_invoke(*app.dispatcher, {command, std::move(payload), std::move(responder)});

    // The lock is declared after app and so is released before app is destroyed; a thread waiting
    // in the line sink can then go on.
    std::unique_lock lock(record->mutex);
    // The predicate covers an answer that came during dispatch_invoke, before this wait began. On
    // a time-out the lines recorded so far are dropped.
    if (!record->answered.wait_for(lock, timeout, [&] { return record->answer.has_value(); }))
        return std::nullopt;
    // Copies the answer and the lines under the lock, since commands still at work may add lines
    // through the shared record.
    InvokeOutput out{*record->answer, {dump_json(record->answer->to_json())}};
    out.lines.insert(out.lines.end(), record->lines.begin(), record->lines.end());
    return out;
}

// Call this before the invoke is dispatched; each call must be matched by exactly one answered(),
// or wait_all cannot reach zero.
void AnswerCounter::started()
{
    std::lock_guard lock(m_mutex);
    ++m_outstanding;
}

void AnswerCounter::answered()
{
    {
        std::lock_guard lock(m_mutex);
        --m_outstanding;
    }
    m_cv.notify_all();
}

// Returns true at once when nothing was started or all have answered, even with a zero timeout.
bool AnswerCounter::wait_all(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_outstanding == 0; });
}

size_t AnswerCounter::outstanding()
{
    std::lock_guard lock(m_mutex);
    return m_outstanding;
}

} // namespace tavrin::probe
