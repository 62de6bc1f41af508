// tavrin-tray-host PROGRAM [ARGS...]
// A tray host of the session bus it runs on, for tests: it owns
// org.kde.StatusNotifierWatcher, starts PROGRAM, and when an item registers prints
// {"item":…,"title":…,"menu":[{"id":N,"label":…,"type":…}, …]} on standard output.
// A line "click LABEL" activates that menu entry (a dbusmenu "clicked" event); lines
// come from the FIFO named by TAVRIN_TRAY_HOST_COMMANDS, else from standard input.
// When PROGRAM ends it prints {"exit":CODE} and exits with that code (128 + signal
// when killed).

#include <cstdio>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <gio/gio.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

namespace {

// State shared by the callbacks, which run on the main loop's thread and so need no lock.
// Registration sets item_name, read_menu fills menu_path and menu, and a click command uses all
// three.
GMainLoop* loop;
GDBusConnection* bus;
std::string item_name, menu_path;
nlohmann::json menu = nlohmann::json::array();
int exit_code = 1;

// GDBus checks incoming calls against this XML, so on_call and on_get are reached just for the
// methods and readable properties declared here, with arguments of the declared types.
const char* introspection = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>)";

// Asks the registered item for one property, blocking for up to 5 seconds. Gives null when the
// call fails; otherwise the caller owns the value and must unref it.
GVariant* get_property(const std::string& path, const char* name)
{
    GVariant* v = g_dbus_connection_call_sync(bus, item_name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                              "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                              G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!v)
        return nullptr;
    // The reply is a tuple holding a variant. "v" unpacks it into a new reference, so the value
    // outlives the reply released on the next line.
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    g_variant_unref(v);
    return inner;
}

// Runs from the idle callback that on_call queues, once item_name is set. It replaces the global
// menu that clicks are matched against and prints one line; a property the item does not give is
// left out of that line.
void read_menu(const std::string& item_path)
{
    nlohmann::json out;
    out["item"] = item_name + item_path;
    if (GVariant* title = get_property(item_path, "Title")) {
        out["title"] = g_variant_get_string(title, nullptr);
        g_variant_unref(title);
    }
    if (GVariant* path = get_property(item_path, "Menu")) {
        // The property is an object path, and g_variant_get_string reads that type as well as
        // plain strings.
        menu_path = g_variant_get_string(path, nullptr);
        g_variant_unref(path);
    }
    // The list ends at the null, so it is empty, which in dbusmenu asks for every property. The
    // call starts at the root entry 0, and depth -1 sets no limit on the levels returned.
    const char* all_properties[] = {nullptr};
    GVariant* layout =
        menu_path.empty()
            ? nullptr
            : g_dbus_connection_call_sync(bus, item_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
                                          "GetLayout", g_variant_new("(ii^as)", 0, -1, all_properties), nullptr,
                                          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // Cleared before the reply is looked at, so after a failed call the printed menu is [] and no
    // click finds an entry of an earlier menu.
    menu = nlohmann::json::array();
    if (layout) {
        // The reply is (revision, root), and a node is (id, properties, children): child 1 is the
        // root and its child 2 the top-level entries. Entries inside submenus are not walked.
        GVariant* root = g_variant_get_child_value(layout, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            // Each child is wrapped in a variant. Wrapper and content are separate references, and
            // both are released at the end of the pass.
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get_child(child, 0, "i", &id);
            g_variant_get_child(child, 1, "@a{sv}", &props);
            nlohmann::json entry{{"id", id}};
            const char* text = nullptr;
            // "&s" lends a pointer into props, so the text is copied into the entry before props
            // is released. A missing property leaves its key out: a separator may print as
            // {"id":3,"type":"separator"}.
            if (g_variant_lookup(props, "label", "&s", &text))
                entry["label"] = text;
            if (g_variant_lookup(props, "type", "&s", &text))
                entry["type"] = text;
            menu.push_back(entry);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(layout);
    }
    out["menu"] = menu;
    // endl flushes, so a test reading through a pipe gets the line at once.
    std::cout << out.dump() << std::endl;
}

void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer)
{
    if (std::string(method) == "RegisterStatusNotifierItem") {
        const char* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        // The argument is either an object path on the caller's own connection or a bus name.
        // "/org/app/Item" sent by ":1.42" gives that path on ":1.42"; "org.app.Tray" gives that
        // name with the path "/StatusNotifierItem".
        std::string path = service && service[0] == '/' ? service : "/StatusNotifierItem";
        item_name = service && service[0] != '/' ? service : sender;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
        // After the answer, so the item is not waiting on us.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                // The path is a heap copy because on_call has returned by now; the destroy
                // function frees it once the source is removed.
                read_menu(*static_cast<std::string*>(p));
                return G_SOURCE_REMOVE;
            },
            new std::string(path), [](gpointer p) { delete static_cast<std::string*>(p); });
        return;
    }
    // A host that registers gets an empty answer and nothing is stored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The values are returned floating and GDBus takes them over, so nothing is released here.
GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer)
{
    const std::string n = name;
    if (n == "IsStatusNotifierHostRegistered")
        return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion")
        return g_variant_new_int32(0);
    const char* none[] = {nullptr};
    return g_variant_new_strv(none, 0);
}

// Handles one line per call and stays installed. At end of input or on an error the watch is
// removed, while the main loop goes on until PROGRAM ends.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer)
{
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL)
        return G_SOURCE_REMOVE;
    std::string text = line;
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.rfind("click ", 0) == 0) {
        // 6 is the length of "click ", so "click Quit\r\n" gives "Quit". The label must equal the
        // item's text exactly, and every entry that carries it gets the event.
        const std::string label = text.substr(6);
        for (const auto& entry : menu)
            if (entry.value("label", "") == label)
                g_dbus_connection_call(bus, item_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                                       g_variant_new("(isvu)", entry["id"].get<int>(), "clicked",
                                                     g_variant_new_int32(0), 0u),
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavrin-tray-host PROGRAM [ARGS...]\n");
        return 2;
    }
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        std::fprintf(stderr, "tavrin-tray-host: no session bus\n");
        return 2;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
    // The object is registered and the name requested before PROGRAM is spawned, so a program that
    // looks for the watcher as it starts can find it.
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    GVariant* owned =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned)
        g_variant_unref(owned);

    loop = g_main_loop_new(nullptr, FALSE);
    GPid pid = 0;
    GError* error = nullptr;
    // There is no search flag, so PROGRAM is taken as a path and not looked up in PATH. Its output
    // goes to the same standard output as the host's lines. Without DO_NOT_REAP_CHILD, GLib would
    // reap the child itself and the watch below would get no status.
    if (!g_spawn_async(nullptr, argv + 1, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
        std::fprintf(stderr, "tavrin-tray-host: %s\n", error->message);
        return 2;
    }
    g_child_watch_add(
        pid,
        [](GPid, gint status, gpointer) {
        // An exit with 3 gives 3; a death by SIGTERM (15) gives 128 + 15 = 143.
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::cout << nlohmann::json{{"exit", exit_code}}.dump() << std::endl;
        g_main_loop_quit(loop);
        },
        nullptr);
    int commands = 0;
    if (const char* fifo = g_getenv("TAVRIN_TRAY_HOST_COMMANDS"))
        commands = ::open(fifo, O_RDWR | O_CLOEXEC); // read-write: never an end of file
    // Descriptor 0 is standard input, used when no FIFO is named and also when opening it failed.
    GIOChannel* in = g_io_channel_unix_new(commands >= 0 ? commands : 0);
    g_io_add_watch(in, G_IO_IN, on_stdin, nullptr);
    g_main_loop_run(loop);
    return exit_code;
}
