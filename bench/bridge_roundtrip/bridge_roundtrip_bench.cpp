// Bridge round trips through the real web view: the page invokes through
// window.__TAVRIN_BRIDGE__, the shell dispatches, the answer comes back to the page.
//   sequential: 1,000 invokes of a no-op sync command, one after the other (target < 1 s)
//   parallel:   10 invokes at once of an async command that takes 200 ms (target < 300 ms)
//   floor:      the same 1,000 trips in a second web view of its own with nothing but a
//               script message handler that replies at once, the same page loop
//               (JSON text out, JSON text back, parsed). Goal: sequential within 1.5x it.
// Times are measured in the page (performance.now); the app and the floor take turns
// in every round. Runs on DISPLAY, e.g. under
//   xvfb-run -a build/default/bench/bridge_roundtrip/bench_bridge_roundtrip [ROUNDS]
// Exit code 1 when a goal is missed.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/dispatch/command_table.hpp"
#include "base/log.hpp"
#include "runtime/pool.hpp"
#include "shell_host.hpp"

namespace {

using namespace tavrin;
using namespace std::chrono_literals;

std::shared_ptr<const app::CommandTable> bench_table()
{
    auto table = std::make_shared<app::CommandTable>();
    // frontend_log is sync (runs on the UI thread), check_update async (on the pool).
    table->bind("frontend_log", [](app::AppContext&, const app::ArgValues&) -> Result<Json> { return Json(nullptr); });
    table->bind("check_update", [](app::AppContext&, const app::ArgValues&) -> Result<Json> {
        runtime::sleep_for(200ms);
        return Json(true);
    });
    return table;
}

constexpr std::string_view sequential = R"(
    const b = window.__TAVRIN_BRIDGE__;
    const args = {level: 'info', message: 'bench'};
    await b.invoke('frontend_log', args); // warm
    const start = performance.now();
    for (let i = 0; i < 1000; ++i) await b.invoke('frontend_log', args);
    return performance.now() - start;)";

constexpr std::string_view parallel = R"(
    const b = window.__TAVRIN_BRIDGE__;
    const start = performance.now();
    await Promise.all(Array.from({length: 10}, () => b.invoke('check_update', {})));
    return performance.now() - start;)";

// The floor's loop: a message of the same form as the bridge script's, the answer
// parsed as the bridge script does.
constexpr std::string_view floor_loop = R"(
    const channel = window.webkit.messageHandlers.floor;
    const args = {level: 'info', message: 'bench'};
    const trip = async () => {
        const answer = JSON.parse(await channel.postMessage(JSON.stringify({token: 'x', cmd: 'frontend_log', args})));
        if (!('ok' in answer)) throw new Error('no answer');
    };
    await trip(); // warm
    const start = performance.now();
    for (let i = 0; i < 1000; ++i) await trip();
    return performance.now() - start;)";

// One web view in a window of the same size, on a page of its own, whose "floor"
// handler answers every message with {"ok":null} at once.
class FloorView {
public:
    FloorView()
    {
        m_manager = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(m_manager, "floor", nullptr);
        g_signal_connect(m_manager, "script-message-with-reply-received::floor",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer) -> gboolean {
                             JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":null}");
                             webkit_script_message_reply_return_value(reply, answer);
                             g_object_unref(answer);
                             return TRUE;
                         }),
                         nullptr);
        m_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(m_manager));
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(m_window), 1200, 800);
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        gtk_widget_show_all(m_window);
        webkit_web_view_load_html(m_view, "<!doctype html><html><body><p>floor</p></body></html>",
                                  "http://floor.invalid/");
    }
    ~FloorView()
    {
        gtk_widget_destroy(m_window);
        g_object_unref(m_manager);
    }
    FloorView(const FloorView&) = delete;
    FloorView& operator=(const FloorView&) = delete;

    bool wait_loaded()
    {
        return testing::shell::run_until([&] { return !webkit_web_view_is_loading(m_view); }, 60s);
    }
    [[nodiscard]] WebKitWebView* view() const { return m_view; }

private:
    WebKitUserContentManager* m_manager = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkWidget* m_window = nullptr;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool measure(WebKitWebView* view, std::string_view body, const char* name, double& ms)
{
    auto got = testing::shell::run_js(view, body, 120s);
    if (!got || !got->is_number()) {
        std::fprintf(stderr, "bench_bridge_roundtrip: %s failed: %s\n", name,
                     got ? dump_json(*got).c_str() : got.error().message.c_str());
        return false;
    }
    ms = got->get<double>();
    return true;
}

bool goal(const char* name, double ratio, double target)
{
    const bool met = ratio <= target;
    std::printf("goal %s: %.2f (target %.2f) %s\n", name, ratio, target, met ? "met" : "not met");
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    log::init({.output = log::Output::stderr_stream});
    auto host = testing::shell::ShellHost::start({bench_table()});
    if (!host) {
        std::fprintf(stderr, "bench_bridge_roundtrip: %s\n", host.error().message.c_str());
        return 2;
    }
    if (auto ready = (*host)->wait_for_app(); !ready) {
        std::fprintf(stderr, "bench_bridge_roundtrip: %s\n", ready.error().message.c_str());
        return 2;
    }
    FloorView floor;
    if (!floor.wait_loaded()) {
        std::fprintf(stderr, "bench_bridge_roundtrip: the floor page did not load\n");
        return 2;
    }

    std::vector<double> app_ms, floor_ms, parallel_ms, ratios;
    for (int r = 0; r < rounds; ++r) {
        double a = 0, f = 0, p = 0;
        if (!measure((*host)->view(), sequential, "sequential", a) || !measure(floor.view(), floor_loop, "floor", f) ||
            !measure((*host)->view(), parallel, "parallel", p))
            return 2;
        app_ms.push_back(a);
        floor_ms.push_back(f);
        parallel_ms.push_back(p);
        ratios.push_back(a / f);
        std::printf("round %d: sequential %7.1f ms  floor %7.1f ms  (%.2fx)  parallel %6.1f ms\n", r + 1, a, f, a / f,
                    p);
        std::fflush(stdout);
    }
    const double seq = median(app_ms), par = median(parallel_ms);
    std::printf("%-32s %8.1f ms  (target < 1000 ms)\n", "1000 sequential no-op invokes", seq);
    std::printf("%-32s %8.1f ms  (reference: the floor page)\n", "1000 floor round trips", median(floor_ms));
    std::printf("%-32s %8.1f ms  (target < 300 ms)\n", "10 parallel 200 ms invokes", par);
    bool met = goal("bridge_sequential_vs_floor", median(ratios), 1.5);
    met = goal("bridge_sequential_1000", seq / 1000, 1.0) && met;
    met = goal("bridge_parallel_10", par / 300, 1.0) && met;
    return met ? 0 : 1;
}
