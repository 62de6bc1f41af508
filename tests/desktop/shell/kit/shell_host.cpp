#include "shell_host.hpp"

#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/dispatch/app_context.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/initial_states.hpp"
#include "shell/view/main_view.hpp"
#include "shell/view/web_event_sink.hpp"
#include "shell/window/main_window.hpp"

namespace tavrin::testing::shell {

namespace sh = tavrin::shell;

namespace {

class NoWindowOps final : public app::WindowOps {
public:
    void set_titlebar_theme(bool) override {}
    Result<void> set_title(const std::string&) override { return {}; }
    Result<void> finish_startup(bool) override { return {}; }
    void clear_taskbar_progress() override {}
    Result<void> set_compact_mode(bool) override { return {}; }
    Result<void> snap_compact_window() override { return {}; }
    Result<void> save_window_state(bool) override { return {}; }
};

class NoPicker final : public app::FolderPicker {
public:
    std::optional<std::filesystem::path> pick_folder(std::string_view) override { return std::nullopt; }
};

} // namespace

bool init_gtk()
{
    static const bool ready = [] {
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return ready;
}

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A tick, so an iteration never sleeps past the deadline.
    guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        ok = done();
    }
    g_source_remove(tick);
    return ok;
}

void run_for(std::chrono::milliseconds d)
{
    run_until([] { return false; }, d);
}

Result<Json> run_js(WebKitWebView* view, std::string_view body, std::chrono::milliseconds timeout)
{
    struct Outcome {
        bool done = false;
        std::optional<std::string> json;
        std::optional<std::string> error;
    };
    auto* outcome = new Outcome();
    // The value crosses as JSON text written in the page, which keeps its key order.
    std::string text = "const value = await (async () => {\n" + std::string(body) +
                       "\n})();\nreturn value === undefined ? 'null' : JSON.stringify(value);";
    webkit_web_view_call_async_javascript_function(
        view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
            o->error = error ? error->message : "no value";
            g_clear_error(&error);
        } else {
            char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
            o->json = json ? json : "null";
            g_free(json);
            g_object_unref(value);
        }
        o->done = true;
        },
        outcome);
    if (!run_until([&] { return outcome->done; }, timeout))
        return fail("the page did not answer in time"); // the outcome leaks: its callback may still come
    Outcome o = std::move(*outcome);
    delete outcome;
    if (o.error)
        return fail(*o.error);
    return parse_json(*o.json);
}

Result<std::unique_ptr<ShellHost>> ShellHost::start(Options options)
{
    if (!init_gtk())
        return fail("GTK cannot open the display");
    std::unique_ptr<ShellHost> host(new ShellHost());
    auto ctx = sh::generated_context();
    if (!ctx)
        return fail(ctx.error());
    host->m_context = std::make_unique<sh::ApplicationContext>(std::move(*ctx));
    host->events = std::make_shared<sh::WebEventSink>();

    std::filesystem::create_directories(host->m_dir / "work");
    host->m_app = std::make_shared<app::AppContext>(app::AppContext{
        app::create_managed_states(host->m_dir / "allow_rules.json", (host->m_dir / "work").string()),
        host->events,
        std::make_shared<NoWindowOps>(),
        std::make_shared<NoPicker>(),
        host->opener,
    });
    auto table = options.table ? options.table : std::make_shared<const app::CommandTable>();
    host->m_dispatcher = std::make_shared<app::Dispatcher>(table, host->m_app);

    const sh::WindowConfig* config = host->m_context->window("main");
    if (!config)
        return fail("no main window in the context");
    auto view = sh::MainView::create(*host->m_context, config->label, {host->m_dispatcher, host->events, host->opener},
                                     sh::ViewFolders{options.view_folder.value_or(host->m_dir.path()) / "data",
                                                     options.view_folder.value_or(host->m_dir.path()) / "cache"});
    if (!view)
        return fail(view.error());
    host->m_view = std::move(*view);
    host->m_window = sh::create_main_window(*config, host->m_context->default_window_icon);
    gtk_container_add(GTK_CONTAINER(host->m_window), host->m_view->widget());
    sh::connect_window_notifications(host->m_window, host->events);
    if (options.window_ops)
        host->m_app->window = options.window_ops(host->m_window, *config);
    host->m_view->load();
    if (options.before_show)
        options.before_show();
    if (options.show)
        gtk_widget_show_all(host->m_window);
    return host;
}

ShellHost::~ShellHost()
{
    m_view.reset();
    if (m_window)
        gtk_widget_destroy(m_window);
    run_for(50ms);
}

Result<void> ShellHost::wait_for_app(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!run_until([&] { return !webkit_web_view_is_loading(view()) && uri().starts_with("tavrin://app/"); }, timeout))
        return failf("the page did not load (uri {})", uri());
    while (std::chrono::steady_clock::now() < deadline) {
        auto mounted = run_js(view(), "return document.querySelector('[data-testid=layout-root]') !== null;");
        if (mounted && *mounted == true)
            return {};
        run_for(50ms);
    }
    return fail("the layout did not mount in time");
}

WebKitWebView* ShellHost::view() const
{
    return m_view->web_view();
}

std::string ShellHost::uri() const
{
    const char* uri = webkit_web_view_get_uri(view());
    return uri ? uri : "";
}

Result<void> save_window_picture(GtkWidget* window, const std::filesystem::path& png)
{
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk)
        return fail("the window is not realised");
    // The frame too, title bar and all, as the screen shows it.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), frame.x, frame.y, frame.width, frame.height);
    if (!picture)
        return fail("the window's picture cannot be read");
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(picture, png.c_str(), "png", &error, nullptr);
    g_object_unref(picture);
    if (!saved) {
        std::string text = error ? error->message : "save failed";
        g_clear_error(&error);
        return fail(text);
    }
    return {};
}

Result<Picture> window_picture(GtkWidget* window)
{
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk)
        return fail("the window is not realised");
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (!pixbuf)
        return fail("the window's picture cannot be read");
    Picture picture;
    picture.width = gdk_pixbuf_get_width(pixbuf);
    picture.height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    picture.rgb.reserve(static_cast<size_t>(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                picture.rgb.push_back(pixels[y * stride + x * channels + c]);
    g_object_unref(pixbuf);
    return picture;
}

} // namespace tavrin::testing::shell
