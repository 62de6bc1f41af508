#pragma once
// The background colour of a window and of its web view. A window keeps one colour
// setting: a later call replaces the earlier one.
// Thread rules: the UI thread only.

#include "page/context/generated_context.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tavrin::shell {

void set_window_background(GtkWidget* window, const Rgba& colour);
void set_view_background(WebKitWebView* view, const Rgba& colour);

} // namespace tavrin::shell
