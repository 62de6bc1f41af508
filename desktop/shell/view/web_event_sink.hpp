#pragma once
// Events to the page ("agent-event" and the window notifications). Any thread queues
// a payload; the first one after a flush schedules one flush on the main loop, which
// hands what is queued, in order, to the page in one evaluate_javascript: up to about
// 1 MiB of payloads, the rest with the next script once the page has run this one,
// so a flood of events never becomes one task that holds the page's frames.
// Payloads go into that script as JSON text: text this process wrote (emit_written)
// as it is, any other text re-serialised from its parsed value (never as raw text); a
// payload that is no JSON is dropped. Nothing is delivered
// while the view shows a page outside the application's origin, or before attach.
//
// Thread rules: emit from any thread; attach on the UI thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/services.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace tavrin::shell {

class WebEventSink final : public app::EventSink {
public:
    WebEventSink();
    ~WebEventSink() override;

    void attach(WebKitWebView* view);
    void emit(std::string_view event, std::string payload) override;
    void emit_written(std::string_view event, app::WrittenJson payload) override;
    size_t backlog() const override;
    // The "agent-event" payloads still queued are dropped (the page they were for has
    // gone, or they are in `payloads` already); then one fresh start, which the new
    // listeners hear from (bridge_script.hpp), with `payloads` in it, before anything
    // emitted later.
    void restart_agent_events(std::vector<std::string> payloads) override;
    // Runs `script` in the page after everything queued before it and before anything
    // queued later; `then` on the UI thread once the page has run it, or at once when
    // no page of the application's origin is there to run it. Any thread.
    void run_in_order(std::string script, std::function<void()> then);

    struct State;

private:
    void queue(std::string_view event, std::string json);
    std::shared_ptr<State> m_state;
};

} // namespace tavrin::shell
