/*
 * Builds the web view that shows the application's page, serves that page from built-in assets,
 * and tears the view down so that its storage reaches the disk. create prepares the folders and
 * the web context, installs the bridge in the content manager, makes the view around both and
 * connects the signal handlers; load then starts the page. serve_request and decide_policy apply
 * the same is_app_uri test, one to what the scheme serves and the other to where the view may go.
 * The state behind C callbacks is heap-allocated and freed by the destroy notify registered with
 * it.
 */
#include "shell/view/main_view.hpp"

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "page/assets/response.hpp"
#include "platform/known_folders.hpp"
#include "process/proc_info.hpp"
#include "shell/view/bridge.hpp"
#include "shell/view/image_paste.hpp"
#include "shell/view/texts.hpp"
#include "shell/view/web_event_sink.hpp"

namespace tavrin::shell {

namespace {

// Callback data of the scheme handler. The assets are borrowed and must outlive the web context;
// the policy is held by value.
struct SchemeHost {
    const Assets* assets;
    std::string policy;
};

// Statuses other than 200 and 404 share the phrase of a 500.
const char* reason_of(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    default:
        return "Internal Server Error";
    }
}

// Answers one request of the application's scheme. Each path finishes the request exactly once,
// with an error or with a response.
void serve_request(WebKitURISchemeRequest* request, gpointer data)
{
    const auto& host = *static_cast<const SchemeHost*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The handler is registered for the whole scheme, so other hosts under it arrive here as well
    // and have to be turned away.
    if (!is_app_uri(uri)) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such origin");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse answer = respond(*host.assets, host.policy, path ? path : "/");

    // Read before the move below, which leaves the string's content unspecified.
    const gsize size = answer.body.size();
    // Moved to the heap so that the stream can read the body without another copy after this
    // function returns. The GBytes deletes the string when its last reference goes.
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, as the response does to the stream.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason_of(answer.status));
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    // Sent only when respond supplies a policy for this answer.
    if (answer.csp)
        soup_message_headers_append(headers, "Content-Security-Policy", answer.csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Keeps the view on the application's pages. Returning TRUE tells WebKit that the decision has
// been made here.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    // Other types, such as response decisions, keep WebKit's default handling. They are also not
    // navigation decisions, so the cast below would not hold for them.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        log::get(texts::log_target)->info("navigation refused: outside the application's origin");
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Returns a context whose reference belongs to the caller.
WebKitWebContext* new_web_context(const ViewFolders& folders, const ApplicationContext& context, ViewControl control)
{
    // A remote inspector is opened by the context when these are set at its creation;
    // under automation they carry the driver's address.
    if (control == ViewControl::user) {
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }

    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", folders.data.c_str(), "base-cache-directory",
                                        folders.cache.c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    // The context keeps its own reference to the data manager.
    g_object_unref(data);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // The scheme goes to C functions through data(), so texts::scheme must view a null-terminated
    // string.
    webkit_security_manager_register_uri_scheme_as_secure(security, texts::scheme.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, texts::scheme.data());
    // The registration owns the SchemeHost and deletes it through the destroy function.
    webkit_web_context_register_uri_scheme(web, texts::scheme.data(), serve_request,
                                           new SchemeHost{context.assets, context.csp},
                                           [](gpointer p) { delete static_cast<SchemeHost*>(p); });
    if (control == ViewControl::automation)
        webkit_web_context_set_automation_allowed(web, TRUE);
    return web;
}

struct AutomationHost {
    WebKitWebView* view; // weak: the view outlives its context's signals
    std::string name;
    update::Version version;
};

// The driver's session gets our name and version (the capabilities' browserName must
// match) and our one view as its browsing context.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    // The data lives as long as the signal connection, whose closure notify deletes it.
    const auto& host = *static_cast<AutomationHost*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, host.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(host.version.major),
                                        static_cast<guint64>(host.version.minor),
                                        static_cast<guint64>(host.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Hands out the existing view at each request, so a driver that asks for a new window gets the
    // same one again.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) {
                         return static_cast<WebKitWebView*>(view);
                     }),
                     host.view);
}

// Scales channels from 0–255 to the 0–1 that GDK expects: 51 becomes 0.2 and 255 becomes 1.
void set_background(WebKitWebView* view, const Rgba& c)
{
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
}

// WebKit asks the page for the tooltip only when the pointer moves: after a click
// that changes the title under a still pointer (a switch naming its state) it would
// keep showing the old one. The same position once more, after WebKit has passed the
// release on (and so after the page's click), makes it ask again.
struct PointerAgain {
    // Holds a reference to the view and a copy of the event, because GTK frees the original once
    // the signal has been handled. Both are released by the idle source's destroy notify.
    GtkWidget* view;
    GdkEvent* release;
};

// Only schedules the repeated motion. The idle source runs after the current event has been
// dispatched, and at a lower priority than GTK's events.
gboolean requery_tooltip(GtkWidget* view, GdkEventButton* release, gpointer)
{
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
            auto* again = static_cast<PointerAgain*>(data);
            const GdkEventButton& up = again->release->button;
            GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
            // gdk_event_free drops a reference to the event's window, so the new event needs one
            // of its own.
            motion->motion.window = GDK_WINDOW(g_object_ref(up.window));
            motion->motion.send_event = TRUE;
            motion->motion.time = up.time;
            motion->motion.x = up.x;
            motion->motion.y = up.y;
            motion->motion.x_root = up.x_root;
            motion->motion.y_root = up.y_root;
            // A release event carries the button state from before the release: letting go of the
            // left button still has GDK_BUTTON1_MASK set. Left in, the motion would look like a
            // drag.
            motion->motion.state = up.state & ~(GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK |
                                                GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);
            gdk_event_set_device(motion, gdk_event_get_device(again->release));
            gdk_event_set_source_device(motion, gdk_event_get_source_device(again->release));
            // The view may have been unrealized between the click and this idle call; the
            // reference keeps the object alive but not its window.
            if (gtk_widget_get_realized(again->view))
                gtk_widget_event(again->view, motion);
            gdk_event_free(motion);
            return G_SOURCE_REMOVE;
        },
        new PointerAgain{GTK_WIDGET(g_object_ref(view)), gdk_event_copy(reinterpret_cast<GdkEvent*>(release))},
        +[](gpointer data) {
            // Runs whenever the source is removed, whether or not the callback got its turn, so
            // cleanup belongs here.
            auto* again = static_cast<PointerAgain*>(data);
            gdk_event_free(again->release);
            g_object_unref(again->view);
            delete again;
        });
    // FALSE lets the release go on to WebKit, which the page needs for its click.
    return FALSE;
}

// Gives the words that follow "web process" in the log. The last return covers values outside the
// listed cases.
const char* termination_reason(WebKitWebProcessTerminationReason reason)
{
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "was terminated";
    }
    return "ended";
}

// A dead web process leaves the view frozen for good: the page is loaded again, and
// starts as it does at start-up. A page whose process dies again and again is given
// up on rather than reloaded in a loop.
constexpr int reloads_allowed = 5;
// A sliding window, not a counter that resets: each reload counts against the limit until it is
// more than 60 s old.
constexpr std::chrono::seconds reload_window{60};

// Times of the reloads made, not of all terminations. It never holds more than reloads_allowed
// entries.
struct Reloads {
    std::vector<std::chrono::steady_clock::time_point> recent;
};

// Terminations at 0, 10, 20, 30 and 40 s each reload the page. A sixth at 50 s finds five recent
// entries and gives up; at 61 s instead, the entry from 0 s has expired, four remain and the page
// is loaded again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto& reloads = *static_cast<Reloads*>(data);
    const auto now = std::chrono::steady_clock::now();
    // Old entries go before the count is taken, otherwise a long session with rare crashes would
    // use up its reloads for good.
    std::erase_if(reloads.recent, [&](auto at) { return now - at > reload_window; });
    auto logger = log::get(texts::log_target);
    if (static_cast<int>(reloads.recent.size()) >= reloads_allowed) {
        logger->error("web process {}; not reloading: it ended {} times within {} s", termination_reason(reason),
                      reloads.recent.size(), reload_window.count());
        return;
    }
    // Recorded before loading, so that a page which kills its process straight away counts towards
    // the limit.
    reloads.recent.push_back(now);
    logger->warn("web process {}; reloading the page", termination_reason(reason));
    webkit_web_view_load_uri(view, texts::app_restored.data());
}

// The page's local storage is written by WebKit's network process, which commits it
// about half a second after a write, or at once when its connection to us closes
// (it then ends). Its id is found among our children by its program's name.
constexpr std::string_view network_process_program = "WebKitNetworkProcess";

// Only children of this process are considered, so another program's network process is not picked
// up. The list may be empty.
std::vector<pid_t> network_processes()
{
    std::vector<pid_t> found;
    for (pid_t child : process::children_of(::getpid())) {
        // Gives nothing when the child's program cannot be determined, for instance because it has
        // just ended; such a child is passed over.
        const auto program = process::executable_of(child);
        if (program && program->filename() == network_process_program)
            found.push_back(child);
    }
    return found;
}

// Until each of `pids` has ended (a zombie counts) or `ceiling` has passed; true when
// they all ended.
bool wait_for_end(const std::vector<pid_t>& pids, std::chrono::milliseconds ceiling)
{
    // A steady clock keeps the wait unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    for (;;) {
        bool running = false;
        for (pid_t pid : pids) {
            const auto stat = process::read_proc_stat(pid);
            // A process without a readable stat entry counts as ended, just like a zombie.
            running = running || (stat && !stat->ended());
        }
        // Tested before the deadline, so an empty list succeeds at once, even with a ceiling of
        // zero.
        if (!running)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Polls with short sleeps and blocks the calling thread meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

// Needs both the data and the cache folder; if either is unknown the call fails rather than
// falling back to another place.
Result<ViewFolders> default_view_folders()
{
    auto folders = platform::known_folders();
    auto data = folders->local_app_data();
    auto cache = folders->cache();
    if (!data || !cache)
        return fail("no folder for the web view's data: neither the XDG variables nor HOME name one");
    return ViewFolders{*data / texts::data_folder, *cache / texts::data_folder};
}

Result<std::unique_ptr<MainView>> MainView::create(const ApplicationContext& context, std::string window_label,
                                                   ViewServices services, std::optional<ViewFolders> folders,
                                                   ViewControl control)
{
    // Checked before anything is built, since serve_request dereferences the assets without a test
    // of its own.
    if (!context.assets)
        return fail("the application context has no assets");
    // Folders given by the caller replace the defaults entirely. TRY hands a failure straight back
    // to the caller.
    if (!folders)
        folders = TRY(default_view_folders());
    // The page's storage holds conversations.
    TRY(create_dirs(folders->data, FileMode::secret));
    TRY(create_dirs(folders->cache, FileMode::secret));

    // Looked up here because window_label is moved into the bridge further down. The result may be
    // null, which leaves the background colour unset.
    const WindowConfig* window = context.window(window_label);

    std::unique_ptr<MainView> self(new MainView());
    self->m_services = std::move(services);
    WebKitWebContext* web = new_web_context(*folders, context, control);
    self->m_web_context = web;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // A callback from the caller takes precedence. Without one, the event sink restarts the agent
    // events itself; with neither, the bridge receives an empty function.
    auto agent_listen = self->m_services.agent_listen;
    if (!agent_listen && self->m_services.events)
        agent_listen = [events = self->m_services.events] { events->restart_agent_events({}); };
    self->m_bridge = std::make_unique<Bridge>(context, std::move(window_label), self->m_services.dispatcher,
                                              self->m_services.opener, std::move(agent_listen));
    // Done before the view exists, so the script and the message handler are in place for its
    // first page.
    self->m_bridge->install(content);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    // The context, the content manager and the automation flag can only be set at construction,
    // hence g_object_new. A new widget's reference is floating; sinking it makes it ours, and the
    // destructor drops it.
    self->m_view = WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                       "settings", settings, "is-controlled-by-automation",
                                       static_cast<gboolean>(control == ViewControl::automation), nullptr)));
    // The view holds its own references to the settings and the content manager.
    g_object_unref(settings);
    g_object_unref(content);

    if (window && window->background_color)
        set_background(self->m_view, *window->background_color);
    g_signal_connect(self->m_view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    // The start-up benchmark waits for this line.
    g_signal_connect(self->m_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             log::get(texts::log_target)->debug("page loaded uri={}", webkit_web_view_get_uri(view));
                     }),
                     nullptr);
    // No new views: window.open and target "_blank" give nothing.
    g_signal_connect(self->m_view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                         return static_cast<GtkWidget*>(nullptr);
                     }),
                     nullptr);
    // Connected to the context, not the view, because automation sessions begin there.
    if (control == ViewControl::automation)
        g_signal_connect_data(
            web, "automation-started", G_CALLBACK(on_automation_started),
            new AutomationHost{self->m_view, context.identity.product_name, context.identity.semver},
            [](gpointer p, GClosure*) { delete static_cast<AutomationHost*>(p); }, GConnectFlags{});
    // The reload history belongs to this connection and is deleted with it, so it lasts as long as
    // the view's handler.
    g_signal_connect_data(
        self->m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), new Reloads{},
        [](gpointer p, GClosure*) { delete static_cast<Reloads*>(p); }, GConnectFlags{});
    install_image_paste(self->m_view);
    g_signal_connect(self->m_view, "button-release-event", G_CALLBACK(requery_tooltip), nullptr);
    // The page shows its own native menus; WebKit's never appears.
    g_signal_connect(self->m_view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    // The bridge had to be made before the view, so it learns of the view only now, still before
    // any page is loaded.
    self->m_bridge->attach(self->m_view);
    if (self->m_services.events)
        self->m_services.events->attach(self->m_view);
    return self;
}

// The order matters: note the network processes, drop the bridge, then the view, then the context,
// and only then wait. Waiting while the view or context still held its connection would just run
// into the ceiling.
MainView::~MainView()
{
    // The view and its context go first, so WebKit tells its network process to close:
    // what the page stored last is on disk before we end.
    const auto storage = network_processes();
    // Goes while the view still keeps the content manager alive, because the bridge disconnects
    // its signal handlers from it.
    m_bridge.reset();
    if (m_view) {
        g_signal_handlers_disconnect_matched(m_view, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(decide_policy), nullptr);
        // Destroying takes the widget out of its container and makes other holders let go; the
        // unref below then gives up our own reference.
        gtk_widget_destroy(GTK_WIDGET(m_view));
        g_object_unref(m_view);
    }
    if (m_web_context)
        g_object_unref(m_web_context);
    const auto start = std::chrono::steady_clock::now();
    // Blocks for at most storage_close_ceiling, and not at all when no network process was found.
    // A timeout is only logged, so shutdown goes on regardless.
    const bool ended = wait_for_end(storage, storage_close_ceiling);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    log::get(texts::log_target)
        ->debug("page storage closed={} after {} ms (network processes: {})", ended, waited.count(), storage.size());
}

// The pointer is borrowed: the MainView keeps its reference, and a caller that needs the widget
// longer must take one.
GtkWidget* MainView::widget() const
{
    return GTK_WIDGET(m_view);
}

// Separate from create, which connects everything but loads nothing, so the caller decides when
// the page starts.
void MainView::load()
{
    webkit_web_view_load_uri(m_view, texts::app_origin.data());
}

} // namespace tavrin::shell
