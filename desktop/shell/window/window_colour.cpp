/*
 * Paints a window through a CSS provider of its own and a web view through WebKit's background
 * call.
 */
#include "shell/window/window_colour.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tavrin::shell {

namespace {
constexpr const char* provider_key = "tavrin-background-provider";
}

void set_window_background(GtkWidget* window, const Rgba& c)
{
    GtkStyleContext* style = gtk_widget_get_style_context(window);
    // The earlier provider comes off first, or one more would pile up on the style context with
    // each call.
    if (auto* old = static_cast<GtkStyleProvider*>(g_object_get_data(G_OBJECT(window), provider_key)))
        gtk_style_context_remove_provider(style, old);
    // CSS takes red, green and blue as 0 to 255 but alpha as 0 to 1, so an alpha of 255 is written
    // as 1.000.
    std::string css =
        fmt::format("window {{ background-color: rgba({}, {}, {}, {:.3f}); }}", c.r, c.g, c.b, c.a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // The window holds the provider's last reference.
    g_object_set_data_full(G_OBJECT(window), provider_key, provider, g_object_unref);
}

void set_view_background(WebKitWebView* view, const Rgba& c)
{
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
}

} // namespace tavrin::shell
