#include "shell/view/web_event_sink.hpp"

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
    std::vector<std::pair<std::string, std::string>> queue; // event name, payload JSON
    bool scheduled = false;
    GWeakRef view; // read on the UI thread only

    State() { g_weak_ref_init(&view, nullptr); }
    ~State() { g_weak_ref_clear(&view); }
};

namespace {

void flush(const std::shared_ptr<WebEventSink::State>& state)
{
    std::vector<std::pair<std::string, std::string>> batch;
    {
        std::lock_guard lock(state->mutex);
        batch.swap(state->queue);
        state->scheduled = false;
    }
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&state->view));
    if (!view)
        return;
    if (batch.empty() || !is_app_uri(webkit_web_view_get_uri(view))) {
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
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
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

void WebEventSink::queue(std::string_view event, std::string json)
{
    bool schedule = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queue.emplace_back(std::string(event), std::move(json));
        schedule = !std::exchange(m_state->scheduled, true);
    }
    if (schedule)
        post_to_ui([state = m_state] { flush(state); });
}

} // namespace tavrin::shell
