/*
 * Builds the main window with its web view and runs the GTK loop until that window is destroyed.
 * The window operations behind the page's commands share `startup` with the auto-show thread, so a
 * reveal by one is seen by the other. The window is registered with `application` before that
 * thread and the single-instance callback start, because both look it up there. Teardown stops
 * those two first, then drops the view.
 */
#include "run_application.hpp"

#include <memory>

#include <gtk/gtk.h>

#include "app/app_context.hpp"
#include "app/bind_commands.hpp"
#include "app/dispatcher.hpp"
#include "base/panic.hpp"
#include "launch/texts.hpp"
#include "shell/application.hpp"
#include "shell/folder_picker.hpp"
#include "shell/main_view.hpp"
#include "shell/main_window.hpp"
#include "shell/reveal.hpp"
#include "shell/shell_window_ops.hpp"
#include "shell/ui_thread.hpp"
#include "shell/web_event_sink.hpp"

using namespace tavrin;

namespace {

[[noreturn]] void build_failed(std::string_view why)
{
    panic(fmt::format("{}: {}", launch::texts::build_failed, why));
}

} // namespace

int run_application(const shell::ApplicationContext& context, app::ManagedStates states, launch::RunMode mode,
                    launch::SingleInstance& instance)
{
    if (!gtk_init_check(nullptr, nullptr))
        build_failed("cannot open the display");
    const shell::WindowConfig* config = context.window(shell::main_window_label);
    if (!config)
        build_failed("the application context defines no main window");

    // Declared ahead of the view and the thread, and so destroyed after them: the thread and the
    // instance callback hold references to it.
    shell::Application application;
    shell::StartupState startup;
    auto events = std::make_shared<shell::WebEventSink>();
    auto opener = std::make_shared<app::SystemOpener>();
    auto app_context = std::make_shared<app::AppContext>(app::AppContext{
        std::move(states),
        events,
        std::make_shared<shell::ShellWindowOps>(application, startup),
        std::make_shared<shell::GtkFolderPicker>(),
        opener,
    });
    auto dispatcher = std::make_shared<app::Dispatcher>(app::build_command_table(), app_context);

    const auto control = mode == launch::RunMode::automation ? shell::ViewControl::automation : shell::ViewControl::user;
    auto view = shell::MainView::create(context, config->label, {dispatcher, events, opener}, std::nullopt, control);
    if (!view)
        build_failed(view.error().message);
    GtkWidget* window = shell::create_main_window(*config, context.default_window_icon);
    gtk_container_add(GTK_CONTAINER(window), (*view)->widget());
    gtk_widget_show((*view)->widget());
    shell::connect_window_notifications(window, events);
    // Ends gtk_main() below, also when the view's "close" handler destroys the window.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    // The driver ends its session by closing the view.
    g_signal_connect(
        (*view)->web_view(), "close",
        G_CALLBACK(+[](WebKitWebView*, gpointer window) { gtk_widget_destroy(static_cast<GtkWidget*>(window)); }),
        window);
    application.add_window(config->label, {window, (*view)->web_view()});
    // Hidden until the reveal.
    gtk_widget_realize(window);
    (*view)->load();

    // A later start asks us to come forward; before the reveal the reveal does it.
    instance.serve([&application, shown = startup.window_shown] {
        // GTK is touched only on the UI thread; `shown` is read when the request is handled there,
        // not when it arrives.
        shell::post_to_ui([&application, shown] {
            if (!shown->load())
                return;
            if (auto main = shell::main_window(application)) {
                gtk_widget_show(main->window);
                gtk_window_present(GTK_WINDOW(main->window));
            }
        });
    });

    std::jthread auto_show = shell::start_auto_show_thread(application, startup);
    gtk_main();

    // No later start may reach the callback once the loop is over, as it refers to the local
    // `application`.
    instance.stop_serving();
    // Cuts the delay short if the thread is still asleep, so that the join does not wait it out.
    auto_show.request_stop();
    auto_show.join();
    view->reset();
    return 0;
}
