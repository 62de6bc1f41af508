#pragma once
// The page's native context menu ("plugin:menu|popup" {items, x, y}): the page lists
// the items and the pointer position in the view; the shell pops a GtkMenu there and
// answers the chosen item's id, or null when the menu was dismissed. Items are
// {id, text}, {separator: true}, or {predefined: "cut"|"copy"|"paste"|"select_all",
// text}; the shell runs a predefined item as the view's editing command itself and
// answers null for it.
//
// Thread rules: popup_menu on the UI thread only; `done` runs there, exactly once.

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

typedef struct _GtkWidget GtkWidget;

namespace tavrin::shell {

struct PopupItem {
    enum class Kind { item, separator, cut, copy, paste, select_all };
    Kind kind = Kind::item;
    std::string id;
    std::string text;
};

struct PopupRequest {
    std::vector<PopupItem> items;
    int x = 0;
    int y = 0;
};

// Checks the request's arguments; an error names what is wrong.
Result<PopupRequest> parse_popup_request(const Json& args);

// Shows the menu over `view` (a WebKitWebView) at the request's position.
void popup_menu(GtkWidget* view, PopupRequest request, std::function<void(Json chosen)> done);

} // namespace tavrin::shell
