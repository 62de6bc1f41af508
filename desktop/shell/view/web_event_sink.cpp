#include "shell/view/web_event_sink.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "shell/view/bridge.hpp"
#include "shell/view/bridge_script.hpp"
#include "shell/view/texts.hpp"

namespace tavrin::shell {

struct WebEventSink::State {
    std::mutex mutex;
    struct Entry {
        std::string event;
        std::string json;      // empty: no payload, only the fresh start
        bool fresh = false;    // the first of a restart: new listeners hear from here
        bool replayed = false; // one of the restart's payloads
        // A script of the shell's own (event empty, `json` its text), run in order with
        // the events around it; `then` once the page has run it (or can't).
        std::function<void()> then;
    };
    std::deque<Entry> queue;
    size_t queued_bytes = 0; // of the payloads
    bool scheduled = false;
    bool in_flight = false; // a script is with the page; the next waits for its end
    GWeakRef view;          // read on the UI thread only

    State() { g_weak_ref_init(&view, nullptr); }
    ~State() { g_weak_ref_clear(&view); }
};

namespace {

// Payload bytes per script, past the first payload. The page runs one script as one
// task: a command's output all in one would hold its frames for seconds.
constexpr size_t k_script_bytes = 1024 * 1024;

void flush(const std::shared_ptr<WebEventSink::State>& state);

// A script with the page, and what waits for its end.
struct InFlight {
    std::shared_ptr<WebEventSink::State> state;
    std::vector<std::function<void()>> then;
};

void run_all(std::vector<std::function<void()>>& then)
{
    for (auto& f : then)
        if (f)
            f();
}

void script_done(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<InFlight> flight(static_cast<InFlight*>(data));
    const auto& state = flight->state;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
        g_object_unref(value);
    bool again = false;
    {
        std::lock_guard lock(state->mutex);
        state->in_flight = false;
        again = !state->queue.empty() && !std::exchange(state->scheduled, true);
    }
    run_all(flight->then);
    if (again)
        flush(state);
}

void flush(const std::shared_ptr<WebEventSink::State>& state)
{
    std::vector<WebEventSink::State::Entry> batch;
    {
        std::lock_guard lock(state->mutex);
        state->scheduled = false;
        if (state->in_flight)
            return; // the script's end flushes again
        size_t bytes = 0;
        while (!state->queue.empty() && (batch.empty() || bytes + state->queue.front().json.size() <= k_script_bytes)) {
            bytes += state->queue.front().json.size();
            state->queued_bytes -= state->queue.front().json.size();
            batch.push_back(std::move(state->queue.front()));
            state->queue.pop_front();
        }
    }
    std::vector<std::function<void()>> then;
    for (auto& entry : batch)
        if (entry.then)
            then.push_back(std::move(entry.then));
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&state->view));
    if (!view || batch.empty() || !is_app_uri(webkit_web_view_get_uri(view))) {
        // Nothing is delivered to no page or a foreign one: what waits goes too.
        {
            std::lock_guard lock(state->mutex);
            for (auto& entry : state->queue)
                if (entry.then)
                    then.push_back(std::move(entry.then));
            state->queue.clear();
            state->queued_bytes = 0;
        }
        if (view)
            g_object_unref(view);
        run_all(then);
        return;
    }
    // One call per run of the same event name, all in one script, in emission order; a
    // fresh start begins a call of its own.
    std::string script;
    for (size_t i = 0; i < batch.size();) {
        if (batch[i].event.empty()) {
            // Its failure must not cost the events after it in this script.
            script += "try{" + batch[i].json + "}catch(e){}\n";
            ++i;
            continue;
        }
        size_t j = i;
        std::string payloads = "[";
        bool first = true;
        const bool restart = batch[i].fresh || batch[i].replayed;
        for (; j < batch.size() && batch[j].event == batch[i].event &&
               (j == i || (!batch[j].fresh && batch[j].replayed == restart));
             ++j) {
            if (batch[j].json.empty())
                continue;
            payloads += (first ? "" : ",") + batch[j].json;
            first = false;
        }
        payloads += "]";
        script += fmt::format("window.{0}&&window.{0}({1},{2}{3});\n", dispatch_function,
                              dump_json(Json(batch[i].event)), payloads, batch[i].fresh ? ",true" : "");
        i = j;
    }
    {
        std::lock_guard lock(state->mutex);
        state->in_flight = true;
    }
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, script_done, new InFlight{state, std::move(then)});
    g_object_unref(view);
}

} // namespace

WebEventSink::WebEventSink() : m_state(std::make_shared<State>()) {}

WebEventSink::~WebEventSink() = default;

void WebEventSink::attach(WebKitWebView* view)
{
    g_weak_ref_set(&m_state->view, view);
}

void WebEventSink::emit(std::string_view event, std::string payload)
{
    auto parsed = parse_json(payload);
    if (!parsed) {
        log::get(texts::log_target)->debug("event payload dropped (no JSON) event={}", event);
        return;
    }
    queue(event, dump_json(*parsed));
}

void WebEventSink::emit_written(std::string_view event, app::WrittenJson payload)
{
    queue(event, std::move(payload).text());
}

size_t WebEventSink::backlog() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->queued_bytes;
}

void WebEventSink::restart_agent_events(std::vector<std::string> payloads)
{
    bool schedule = false;
    {
        std::lock_guard lock(m_state->mutex);
        std::erase_if(m_state->queue, [&](const State::Entry& entry) {
            if (entry.event != app::agent_event_name)
                return false;
            m_state->queued_bytes -= entry.json.size();
            return true;
        });
        m_state->queue.push_back({std::string(app::agent_event_name), {}, true});
        for (auto& json : payloads) {
            // Only JSON goes into the script.
            if (!parse_json(json)) {
                log::get(texts::log_target)->debug("event payload dropped (no JSON) event={}", app::agent_event_name);
                continue;
            }
            m_state->queued_bytes += json.size();
            m_state->queue.push_back({std::string(app::agent_event_name), std::move(json), false, true});
        }
        schedule = !m_state->in_flight && !std::exchange(m_state->scheduled, true);
    }
    if (schedule)
        post_to_ui([state = m_state] { flush(state); });
}

void WebEventSink::run_in_order(std::string script, std::function<void()> then)
{
    bool schedule = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queued_bytes += script.size();
        m_state->queue.push_back({{}, std::move(script), false, false, std::move(then)});
        schedule = !m_state->in_flight && !std::exchange(m_state->scheduled, true);
    }
    if (schedule)
        post_to_ui([state = m_state] { flush(state); });
}

void WebEventSink::queue(std::string_view event, std::string json)
{
    bool schedule = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queued_bytes += json.size();
        m_state->queue.push_back({std::string(event), std::move(json)});
        schedule = !m_state->in_flight && !std::exchange(m_state->scheduled, true);
    }
    if (schedule)
        post_to_ui([state = m_state] { flush(state); });
}

} // namespace tavrin::shell
