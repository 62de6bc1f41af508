#include "run_application.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <gtk/gtk.h>

#include "app/chat/running_turn.hpp"
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/bind_commands.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/window/window_theme.hpp"
#include "base/panic.hpp"
#include "process_setup/arguments.hpp"
#include "process_setup/texts.hpp"
#include "shell/gtk/folder_picker.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "shell/instance/already_running.hpp"
#include "shell/loading/reveal.hpp"
#include "shell/loading/splash.hpp"
#include "shell/loading/taskbar_progress.hpp"
#include "shell/loading/title_spinner.hpp"
#include "shell/tray/tray.hpp"
#include "shell/view/main_view.hpp"
#include "shell/view/web_event_sink.hpp"
#include "shell/window/application.hpp"
#include "shell/window/main_window.hpp"
#include "shell/window/native_window_gtk.hpp"
#include "shell/window/shell_window_ops.hpp"
#include "shell/window/window_colour.hpp"

using namespace tavrin;

namespace {

[[noreturn]] void build_failed(std::string_view why)
{
    panic(fmt::format("{}: {}", process_setup::texts::build_failed, why));
}

} // namespace

int run_application(const shell::ApplicationContext& context, app::ManagedStates states, process_setup::RunMode mode,
                    process_setup::SingleInstance& instance)
{
    // No display is the user's situation, not a crash: one line, no record.
    if (!shell::open_display()) {
        const auto variable = [](const char* name) {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string_view>(value) : std::nullopt;
        };
        std::fprintf(stderr, "%s\n",
                     process_setup::display_problem(variable("DISPLAY"), variable("WAYLAND_DISPLAY")).c_str());
        return process_setup::no_display_exit_code;
    }
    // Docks match the window to the launcher entry by this class. Only after the
    // start-up of GTK: that replaces a class set before it with one made from the
    // program's name (and drops the string it held).
    gdk_set_program_class(shell::window_class);
    const shell::WindowConfig* config = context.window(shell::main_window_label);
    if (!config)
        build_failed("the application context defines no main window");

    shell::Application application;
    shell::StartupState startup;
    // The theme the page showed last: the window and the view are in it before the page
    // draws, the reveal without the page too.
    const auto theme_file = app::window_theme_path();
    const std::optional<bool> stored_dark = app::read_window_theme(theme_file);
    startup.dark = stored_dark.value_or(false);
    auto progress = shell::launcher_entry_progress(context.identity.identifier + ".desktop");
    auto events = std::make_shared<shell::WebEventSink>();
    // A page loaded again while a generation runs is shown it as it stands.
    auto running = std::make_shared<app::RunningTurnSink>(events, states.cancel, states.confirm.pending_confirmations);
    auto opener = std::make_shared<app::SystemOpener>();
    // The main window first: its geometry work serves the window commands. The splash
    // right after it, painted before the web view is built, which holds the loop.
    GtkWidget* window = shell::create_main_window(*config, context.default_window_icon);
    shell::create_splash();
    shell::wait_for_splash_paint(shell::splash_paint_wait);
    auto geometry = shell::main_window_geometry(window, *config);
    auto window_ops = std::make_shared<shell::ShellWindowOps>(application, startup, progress, geometry);
    window_ops->keep_theme_in(theme_file, stored_dark);
    auto app_context = std::make_shared<app::AppContext>(app::AppContext{
        std::move(states),
        running,
        window_ops,
        std::make_shared<shell::GtkFolderPicker>(),
        opener,
    });
    auto dispatcher = std::make_shared<app::Dispatcher>(app::build_command_table(), app_context);

    const auto control =
        mode == process_setup::RunMode::automation ? shell::ViewControl::automation : shell::ViewControl::user;
    auto view =
        shell::MainView::create(context, config->label, {dispatcher, events, opener, [running] { running->replay(); }},
                                std::nullopt, control);
    if (!view)
        build_failed(view.error().message);
    if (stored_dark) {
        const shell::Rgba colour = *stored_dark ? shell::Rgba{0, 0, 0, 255} : shell::Rgba{255, 255, 255, 255};
        shell::set_window_background(window, colour);
        shell::set_view_background((*view)->web_view(), colour);
    }
    gtk_container_add(GTK_CONTAINER(window), (*view)->widget());
    gtk_widget_show((*view)->widget());
    shell::connect_window_notifications(window, events);
    // The page stores a running turn before the window goes, after the end of a turn
    // the back end has finished.
    shell::PageClose page_close;
    page_close.done_due = [due = app_context->states.cancel.dones_due] { return due->load() > 0; };
    page_close.run_in_order = [events](std::string script, std::function<void()> then) {
        events->run_in_order(std::move(script), std::move(then));
    };
    shell::hold_close_for_page(window, (*view)->web_view(), std::move(page_close));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    // The driver ends its session by closing the view.
    g_signal_connect((*view)->web_view(), "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                         gtk_widget_destroy(static_cast<GtkWidget*>(window));
                     }),
                     window);
    application.add_window(config->label, {window, (*view)->web_view()});
    // The saved geometry, before the window is first shown; nothing is said on failure.
    geometry->restore_saved_geometry();
    // Hidden until the reveal.
    gtk_widget_realize(window);
    (*view)->load();

    // A later start asks us to come forward (before the reveal the reveal does it) and
    // hears whether there is a tray to point at.
    auto tray_shown = std::make_shared<std::atomic<bool>>(false);
    instance.serve([&application, shown = startup.window_shown, tray_shown] {
        shell::post_to_ui([&application, shown] {
            if (!shown->load())
                return;
            if (auto main = shell::main_window(application)) {
                gtk_widget_show(main->window);
                gtk_window_present(GTK_WINDOW(main->window));
            }
        });
        return tray_shown->load() ? process_setup::Presence::tray : process_setup::Presence::window;
    });

    // The tray: its quit closes the main window as a close does, which ends the loop,
    // and 800 ms later the process.
    auto tray = shell::Tray::create(
        application, [&application] { shell::quit_with_watchdog(application); },
        [tray_shown](bool shown) { tray_shown->store(shown); });
    if (!tray)
        build_failed(tray.error().message);

    // The rest of the start-up feedback: taskbar progress (once the window has its
    // native window), the title spinner, and the reveal by itself should the interface
    // not end start-up.
    std::jthread progress_thread;
    if (gtk_widget_get_realized(window))
        progress_thread = shell::start_taskbar_progress_thread(progress, startup.window_shown);
    std::jthread spinner = shell::start_title_spinner_thread(application, startup.loading_done);
    std::jthread auto_show = shell::start_auto_show_thread(application, startup, shell::auto_show_delay, progress);
    gtk_main();

    instance.stop_serving();
    tray->reset();
    for (std::jthread* t : {&progress_thread, &spinner, &auto_show}) {
        t->request_stop();
        if (t->joinable())
            t->join();
    }
    view->reset();
    return 0;
}
