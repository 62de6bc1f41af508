#include "shell/view/web_event_sink.hpp"

#include <deque>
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
    std::deque<std::pair<std::string, std::string>> queue; // event name, payload JSON
    size_t queued_bytes = 0;                               // of the payloads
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

void script_done(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::shared_ptr<WebEventSink::State>> state(
        static_cast<std::shared_ptr<WebEventSink::State>*>(data));
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
        g_object_unref(value);
    bool again = false;
    {
        std::lock_guard lock((*state)->mutex);
        (*state)->in_flight = false;
        again = !(*state)->queue.empty() && !std::exchange((*state)->scheduled, true);
    }
    if (again)
        flush(*state);
}

void flush(const std::shared_ptr<WebEventSink::State>& state)
{
    std::vector<std::pair<std::string, std::string>> batch;
    {
        std::lock_guard lock(state->mutex);
        state->scheduled = false;
        if (state->in_flight)
            return; // the script's end flushes again
        size_t bytes = 0;
        while (!state->queue.empty() &&
               (batch.empty() || bytes + state->queue.front().second.size() <= k_script_bytes)) {
            bytes += state->queue.front().second.size();
            state->queued_bytes -= state->queue.front().second.size();
            batch.push_back(std::move(state->queue.front()));
            state->queue.pop_front();
        }
    }
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&state->view));
    if (!view || batch.empty() || !is_app_uri(webkit_web_view_get_uri(view))) {
        // Nothing is delivered to no page or a foreign one: what waits goes too.
        std::lock_guard lock(state->mutex);
        state->queue.clear();
        state->queued_bytes = 0;
        if (view)
            g_object_unref(view);
        return;
    }
    // One call per run of the same event name, all in one script, in emission order.
    std::string script;
    for (size_t i = 0; i < batch.size();) {
        size_t j = i;
        std::string payloads = "[";
        for (; j < batch.size() && batch[j].first == batch[i].first; ++j)
            payloads += (j == i ? "" : ",") + batch[j].second;
        payloads += "]";
        script += fmt::format("window.{0}&&window.{0}({1},{2});\n", dispatch_function, dump_json(Json(batch[i].first)),
                              payloads);
        i = j;
    }
    {
        std::lock_guard lock(state->mutex);
        state->in_flight = true;
    }
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, script_done, new std::shared_ptr<WebEventSink::State>(state));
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

void WebEventSink::queue(std::string_view event, std::string json)
{
    bool schedule = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queued_bytes += json.size();
        m_state->queue.emplace_back(std::string(event), std::move(json));
        schedule = !m_state->in_flight && !std::exchange(m_state->scheduled, true);
    }
    if (schedule)
        post_to_ui([state = m_state] { flush(state); });
}

} // namespace tavrin::shell
