// The page's native context menu: the request's checks, the chosen item's id coming
// back, a dismissed menu answering null, and the predefined editing items.
#include <gmock/gmock.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/view/texts.hpp"
#include "view_fixture.hpp"

namespace tavrin::shell {
namespace {

// The popped menu, once it shows.
GtkMenuShell* open_menu()
{
    GtkMenuShell* found = nullptr;
    // The list is ours to free but the widgets in it are not, so the menu returned is borrowed and
    // holds good only while GTK keeps it alive.
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l && !found; l = l->next) {
        GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
        // A GtkMenu sits inside a toplevel of its own, which can exist while nothing is popped up;
        // the mapped check is what tells a showing menu from a hidden one.
        if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child))
            found = GTK_MENU_SHELL(child);
    }
    g_list_free(tops);
    return found;
}

// Looks a child up by widget name, not by its visible label; null when no child carries the name.
GtkWidget* item_named(GtkMenuShell* menu, std::string_view name)
{
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = children; l && !found; l = l->next)
        if (name == gtk_widget_get_name(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(children);
    return found;
}

// The menu's labels in child order, with "---" for a separator, so one comparison covers texts,
// order and separators.
std::vector<std::string> labels(GtkMenuShell* menu)
{
    std::vector<std::string> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = children; l; l = l->next) {
        // A separator is itself a GtkMenuItem, so it has to be tested for first.
        if (GTK_IS_SEPARATOR_MENU_ITEM(l->data))
            out.emplace_back("---");
        else
            out.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
    }
    g_list_free(children);
    return out;
}

class PopupMenu : public ShellView {
protected:
    // Starts the request in the page without waiting; the answer lands in window.__menu.
    void request(std::string_view args_js)
    {
        // Clearing window.__menu first keeps an earlier request's answer from being taken for this
        // one's. The script returns without awaiting the promise, since that settles only after
        // the test has acted on the menu.
        ASSERT_EQ(value(fmt::format(R"(
            window.__menu = undefined;
            window.__TAVRIN_BRIDGE__.invoke('plugin:menu|popup', {}).then(
                (v) => (window.__menu = {{ ok: v }}), (e) => (window.__menu = {{ err: e }}));
            return null;)",
                                    args_js)),
                  nullptr);
    }

    // Runs the main loop until a menu is mapped; null if none shows in time, so callers check
    // before using it.
    GtkMenuShell* wait_for_menu()
    {
        GtkMenuShell* menu = nullptr;
        run_until([&] { return (menu = open_menu()) != nullptr; }, 60s);
        return menu;
    }

    // Polls until the promise has settled. A dismissed menu gives {"ok": null}, an object, and so
    // differs from the bare null of a request still pending or timed out.
    Json answer()
    {
        Json got;
        run_until([&] { return !(got = value("return window.__menu ?? null;")).is_null(); }, 60s);
        return got;
    }
};

TEST_F(PopupMenu, RequestsWithoutValidItemsAreRefused)
{
    const std::string list(texts::popup_bad_items), item(texts::popup_bad_item);
    struct Case {
        std::string args, expected;
    } cases[] = {
        {"{}", list},
        {"{items: 'x'}", list},
        {"{items: Array.from({length: 65}, (_, i) => ({id: 'i' + i, text: 'x'}))}", list},
        {"{items: [{text: 'no id'}]}", item},
        {"{items: [{id: '', text: 'blank id'}]}", item},
        {"{items: [{predefined: 'undo', text: '撤销'}]}", item},
        {"{items: ['text']}", item},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The type "string" shows that the promise rejects with the bare text and not with an
        // Error object.
        EXPECT_EQ(value(invoke_body("plugin:menu|popup", c.args)), (Json{{"err", c.expected}, {"type", "string"}}));
    }
    EXPECT_EQ(open_menu(), nullptr);
}

TEST_F(PopupMenu, TheChosenItemsIdComesBackAndADismissedMenuAnswersNull)
{
    request("{items: [{id: 'session-copy', text: '复制'}, {separator: true}, {id: 'session-delete', text: '删除'}], "
            "x: 40, y: 30}");
    GtkMenuShell* menu = wait_for_menu();
    ASSERT_NE(menu, nullptr) << "the menu did not show";
    EXPECT_EQ(labels(menu), (std::vector<std::string>{"复制", "---", "删除"}));
    GtkWidget* item = item_named(menu, "session-delete");
    ASSERT_NE(item, nullptr);
    gtk_menu_shell_activate_item(menu, item, TRUE);
    EXPECT_EQ(answer(), (Json{{"ok", "session-delete"}}));
    // The first menu must be gone before the next request, or wait_for_menu could return it in
    // place of the new one.
    run_until([] { return open_menu() == nullptr; }, 60s);
    EXPECT_EQ(open_menu(), nullptr);

    request("{items: [{id: 'workspace-open', text: '打开文件夹'}], x: 10, y: 10}");
    menu = wait_for_menu();
    ASSERT_NE(menu, nullptr);
    gtk_menu_shell_cancel(menu);
    EXPECT_EQ(answer(), (Json{{"ok", nullptr}}));
}

TEST_F(PopupMenu, PredefinedItemsRunTheViewsEditingCommandAndAnswerNull)
{
    // Four characters with the selection collapsed at 0, so selectionEnd moving from 0 to 4 proves
    // that everything was selected. The field takes the focus because the editing command acts on
    // the focused element.
    ASSERT_EQ(value(R"(
        const field = document.createElement('textarea');
        field.id = 'edit-probe';
        field.value = '全部选中';
        document.body.appendChild(field);
        field.focus();
        field.setSelectionRange(0, 0);
        return field.selectionEnd;)"),
              0);
    request("{items: [{predefined: 'cut', text: '剪切'}, {separator: true}, {predefined: 'select_all', text: '全选'}], "
            "x: 5, y: 5}");
    GtkMenuShell* menu = wait_for_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(labels(menu), (std::vector<std::string>{"剪切", "---", "全选"}));
    // A predefined item is found under WebKit's command name, not under the 'select_all' that the
    // page sent.
    gtk_menu_shell_activate_item(menu, item_named(menu, WEBKIT_EDITING_COMMAND_SELECT_ALL), TRUE);
    EXPECT_EQ(answer(), (Json{{"ok", nullptr}}));
    // The answer does not show that the command has taken effect in the page, so the selection is
    // polled.
    EXPECT_TRUE(
        run_until([&] { return value("return document.getElementById('edit-probe').selectionEnd;") == 4; }, 60s))
        << "select-all did not reach the focused field";
}

} // namespace
} // namespace tavrin::shell
