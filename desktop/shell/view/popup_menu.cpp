/*
 * Turns the page's menu request into a GtkMenu and its outcome into one JSON answer.
 * parse_popup_request checks the arguments, then popup_menu builds the widgets around a
 * heap-allocated Pending that the signal handlers share. Activating an item records the choice
 * there, and closing the menu queues an idle callback that frees the menu and the Pending and
 * calls done. When no menu can be placed, done is called directly, before popup_menu returns.
 */
#include "shell/view/popup_menu.hpp"

#include <cmath>
#include <memory>

#include <webkit2/webkit2.h>

#include "shell/view/image_paste.hpp"
#include "shell/view/texts.hpp"

namespace tavrin::shell {

namespace {

constexpr size_t max_items = 64;

// The first form that fits wins: a true separator flag, then predefined, then id. A separator of
// false is passed over, so {separator: false, id: "a"} is an ordinary item. A missing or
// non-string text becomes an empty label rather than an error.
Result<PopupItem> parse_item(const Json& j)
{
    if (!j.is_object())
        return fail(std::string(texts::popup_bad_item));
    auto text = [&]() -> std::string {
        auto t = j.find("text");
        return t != j.end() && t->is_string() ? t->get<std::string>() : std::string();
    };
    if (auto s = j.find("separator"); s != j.end() && s->is_boolean() && s->get<bool>())
        return PopupItem{PopupItem::Kind::separator, {}, {}};
    if (auto p = j.find("predefined"); p != j.end()) {
        if (!p->is_string())
            return fail(std::string(texts::popup_bad_item));
        const auto& name = p->get_ref<const std::string&>();
        PopupItem::Kind kind;
        if (name == "cut")
            kind = PopupItem::Kind::cut;
        else if (name == "copy")
            kind = PopupItem::Kind::copy;
        else if (name == "paste")
            kind = PopupItem::Kind::paste;
        else if (name == "select_all")
            kind = PopupItem::Kind::select_all;
        else
            return fail(std::string(texts::popup_bad_item));
        // The id stays empty even if the page sent one; popup_menu then names the widget after the
        // editing command.
        return PopupItem{kind, {}, text()};
    }
    auto id = j.find("id");
    // An ordinary item must have an id: it is the answer to the page, and popup_menu takes an
    // empty one to mean an editing command, which this kind lacks.
    if (id == j.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
        return fail(std::string(texts::popup_bad_item));
    return PopupItem{PopupItem::Kind::item, id->get<std::string>(), text()};
}

// Anything unusable (missing, not a number, negative, not finite) becomes 0, so a bad position
// does not fail the request. Fractions are cut: 12.9 gives 12.
int coordinate(const Json& args, const char* key)
{
    auto v = args.find(key);
    if (v == args.end() || !v->is_number())
        return 0;
    double d = v->get<double>();
    if (!std::isfinite(d) || d < 0)
        return 0;
    // Capped before the cast, since converting a double outside the range of int is undefined:
    // 1e300 gives 1000000.
    return d > 1e6 ? 1000000 : static_cast<int>(d);
}

// Null marks a kind without an editing command; on_activate relies on this to tell ordinary items
// from predefined ones.
const char* editing_command(PopupItem::Kind kind)
{
    switch (kind) {
    case PopupItem::Kind::cut:
        return WEBKIT_EDITING_COMMAND_CUT;
    case PopupItem::Kind::copy:
        return WEBKIT_EDITING_COMMAND_COPY;
    case PopupItem::Kind::paste:
        return WEBKIT_EDITING_COMMAND_PASTE;
    case PopupItem::Kind::select_all:
        return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
        return nullptr;
    }
}

// One open menu: what was chosen, and the answer, given once the menu has closed.
struct Pending {
    // GObject sets this to null when the view is finalized, so it is tested before each use.
    GtkWidget* view = nullptr; // weak
    GtkWidget* menu = nullptr;
    std::vector<PopupItem> items;
    std::function<void(Json)> done;
    // Stays null unless an ordinary item is activated, so a dismissed menu answers null.
    Json chosen = nullptr;
    bool finished = false;
};

// Handler data of one menu item. The index stays valid because items is not changed once the menu
// is built; the signal connection owns the Choice and deletes it when the handler goes.
struct Choice {
    Pending* pending;
    size_t index;
};

// Reached from the menu's "deactivate" and from the visibility check at the end of popup_menu.
// Only the first call queues the callback; a second one would free the same Pending twice.
void finish(Pending* p)
{
    if (p->finished)
        return;
    p->finished = true;
    // The item's "activate" comes after the menu's "deactivate": answer from the loop.
    g_idle_add(
        +[](gpointer data) -> gboolean {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            auto done = std::move(p->done);
            Json chosen = std::move(p->chosen);
            // The weak pointer refers to a field of this Pending, so it must be removed before the
            // Pending is freed, or GObject would later write into freed memory.
            if (p->view)
                g_object_remove_weak_pointer(G_OBJECT(p->view), reinterpret_cast<gpointer*>(&p->view));
            gtk_widget_destroy(p->menu);
            g_object_unref(p->menu);
            // Called last, with the menu already gone and the callback moved out of the Pending.
            done(std::move(chosen));
            return G_SOURCE_REMOVE;
        },
        p);
}

void on_activate(GtkMenuItem*, gpointer data)
{
    auto* c = static_cast<Choice*>(data);
    Pending* p = c->pending;
    const PopupItem& item = p->items[c->index];
    if (const char* command = editing_command(item.kind)) {
        // Paste goes through paste_into instead of the plain editing command.
        if (p->view && item.kind == PopupItem::Kind::paste)
            paste_into(WEBKIT_WEB_VIEW(p->view));
        else if (p->view)
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(p->view), command);
        p->chosen = nullptr;
    } else {
        p->chosen = item.id;
    }
}

} // namespace

// One bad item refuses the whole request. 64 items pass and 65 do not; an empty list passes too,
// and popup_menu answers it with null.
Result<PopupRequest> parse_popup_request(const Json& args)
{
    if (!args.is_object())
        return fail(std::string(texts::popup_bad_items));
    auto items = args.find("items");
    if (items == args.end() || !items->is_array() || items->size() > max_items)
        return fail(std::string(texts::popup_bad_items));
    PopupRequest request;
    for (const auto& j : *items)
        request.items.push_back(TRY(parse_item(j)));
    request.x = coordinate(args, "x");
    request.y = coordinate(args, "y");
    return request;
}

void popup_menu(GtkWidget* view, PopupRequest request, std::function<void(Json)> done)
{
    // A view that is not realized has no GdkWindow to place the menu on.
    GdkWindow* where = view ? gtk_widget_get_window(view) : nullptr;
    if (!where || request.items.empty()) {
        done(Json(nullptr));
        return;
    }
    auto* p = new Pending{view, gtk_menu_new(), std::move(request.items), std::move(done)};
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&p->view));
    // Holds a reference of our own, so the menu pointer stays valid until the idle callback drops
    // it.
    g_object_ref_sink(p->menu);
    for (size_t i = 0; i < p->items.size(); ++i) {
        const PopupItem& item = p->items[i];
        GtkWidget* w = item.kind == PopupItem::Kind::separator ? gtk_separator_menu_item_new()
                                                               : gtk_menu_item_new_with_label(item.text.c_str());
        if (item.kind != PopupItem::Kind::separator) {
            gtk_widget_set_name(w, item.id.empty() ? editing_command(item.kind) : item.id.c_str());
            g_signal_connect_data(
                w, "activate", G_CALLBACK(on_activate), new Choice{p, i},
                +[](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(p->menu), w);
    }
    gtk_widget_show_all(p->menu);
    gtk_menu_attach_to_widget(GTK_MENU(p->menu), view, nullptr);
    g_signal_connect(p->menu, "deactivate",
                     G_CALLBACK(+[](GtkMenuShell*, gpointer data) { finish(static_cast<Pending*>(data)); }), p);
    // The right click that led here is long handled: the menu gets a press of its own
    // to grab the pointer with.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free releases the event's window, so the event needs its own reference.
    trigger->button.window = GDK_WINDOW(g_object_ref(where));
    trigger->button.x = request.x;
    trigger->button.y = request.y;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.time = GDK_CURRENT_TIME;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(where));
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
        gdk_event_set_device(trigger, pointer);
    GdkRectangle at{request.x, request.y, 1, 1};
    // With both anchors at north-west, the menu's top left corner goes to the requested point.
    gtk_menu_popup_at_rect(GTK_MENU(p->menu), where, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    // A menu that could not show answers at once, as dismissed.
    if (!gtk_widget_get_visible(p->menu))
        finish(p);
}

} // namespace tavrin::shell
