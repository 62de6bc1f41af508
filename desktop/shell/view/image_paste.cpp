/*
 * Turns a paste in the web view into either WebKit's own paste or a synthetic paste event that
 * carries a PNG file. Control runs through a chain of asynchronous clipboard callbacks: on_targets
 * looks at the offered formats, on_png takes PNG bytes as they are, and on_image encodes a decoded
 * picture. Both image paths end in hand_to_page. One heap-allocated Request travels along the
 * chain as the callback data, and whichever callback ends the chain must free it.
 */
#include "shell/view/image_paste.hpp"

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/view/bridge.hpp"
#include "shell/view/texts.hpp"

namespace tavrin::shell {

namespace {

// The bytes become a File in the page and go where a paste event goes. The empty name
// lets the page name it as it names every pasted image.
constexpr std::string_view paste_script = R"JS((function (data) {
  const text = atob(data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  const transfer = new DataTransfer();
  transfer.items.add(new File([bytes], '', { type: 'image/png' }));
  const target = document.activeElement || document.body;
  target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
})(@DATA@);)JS";

// GDK_SELECTION_CLIPBOARD is the explicit copy and paste clipboard, not the primary selection that
// X11 fills when text is merely selected.
GtkClipboard* clipboard_of(WebKitWebView* view)
{
    return gtk_widget_get_clipboard(GTK_WIDGET(view), GDK_SELECTION_CLIPBOARD);
}

// Holds the view while the clipboard answers.
struct Request {
    // Takes its own reference, so the view object stays valid even if its window closes before the
    // clipboard owner answers.
    explicit Request(WebKitWebView* v) : view(WEBKIT_WEB_VIEW(g_object_ref(v))) {}
    ~Request() { g_object_unref(view); }
    // A copy would drop the same reference twice.
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    WebKitWebView* view;
};

void hand_to_page(WebKitWebView* view, const guchar* png, gsize size)
{
    // Checked when the data is there, not when the key was pressed: the view may show another page
    // by then, and clipboard content goes only to the application's own.
    if (!is_app_uri(webkit_web_view_get_uri(view)))
        return;
    gchar* encoded = g_base64_encode(png, size);
    std::string script(paste_script);
    // The JSON form brings the quotes that the template leaves out around @DATA@.
    const std::string data = dump_json(Json(encoded));
    g_free(encoded);
    // 6 is the length of "@DATA@" and has to change with it.
    script.replace(script.find("@DATA@"), 6, data);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    log::get(texts::log_target)->debug("clipboard image pasted bytes={}", size);
}

void on_image(GtkClipboard*, GdkPixbuf* image, gpointer data)
{
    // Takes ownership first, so each return below frees the request.
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    if (!image)
        return;
    gchar* png = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(image, &png, &size, "png", &error, nullptr)) {
        log::get(texts::log_target)->warn("clipboard image not pasted error={}", error ? error->message : "?");
        if (error)
            g_error_free(error);
        return;
    }
    hand_to_page(request->view, reinterpret_cast<const guchar*>(png), size);
    g_free(png);
}

// Owns the request only on the success path. On the other path the raw pointer passes on to
// on_image, which frees it, so taking ownership at the top would leave that callback with a
// dangling pointer.
void on_png(GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data)
{
    gint size = 0;
    // The bytes belong to the selection and are valid only during this callback; hand_to_page
    // encodes them before it returns.
    const guchar* bytes = selection ? gtk_selection_data_get_data_with_length(selection, &size) : nullptr;
    if (bytes && size > 0) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        hand_to_page(request->view, bytes, static_cast<gsize>(size));
        return;
    }
    // Offered and then not given: decoded in another format instead.
    gtk_clipboard_request_image(clipboard, on_image, data);
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer data)
{
    auto* request = static_cast<Request*>(data);
    const bool text = atoms && gtk_targets_include_text(atoms, count);
    const bool image = atoms && gtk_targets_include_image(atoms, count, FALSE);
    // Text wins over an image: a copy that offers both, as some programs do for formatted content,
    // pastes through WebKit.
    if (!image || text) {
        webkit_web_view_execute_editing_command(request->view, WEBKIT_EDITING_COMMAND_PASTE);
        delete request;
        return;
    }
    GdkAtom png = gdk_atom_intern_static_string("image/png");
    for (gint i = 0; i < count; ++i) {
        // Atoms are interned, so equal names are equal pointers. PNG is preferred because its
        // bytes need no decoding and encoding again.
        if (atoms[i] == png) {
            gtk_clipboard_request_contents(clipboard, png, on_png, request);
            return;
        }
    }
    gtk_clipboard_request_image(clipboard, on_image, request);
}

bool is_paste_key(const GdkEventKey* key)
{
    // Keeps only the four modifiers that matter, so Caps Lock or Num Lock does not get in the way.
    // The comparison is exact, so Ctrl+Shift+V is not caught.
    const guint mods = key->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
    // With Caps Lock on, the V key arrives as an upper-case keyval.
    const guint keyval = gdk_keyval_to_lower(key->keyval);
    return (mods == GDK_CONTROL_MASK && keyval == GDK_KEY_v) ||
           (mods == GDK_SHIFT_MASK && (keyval == GDK_KEY_Insert || keyval == GDK_KEY_KP_Insert));
}

} // namespace

// Returns before anything is pasted. The new Request belongs to the callback chain from here on.
void paste_into(WebKitWebView* view)
{
    gtk_clipboard_request_targets(clipboard_of(view), on_targets, new Request(view));
}

void install_image_paste(WebKitWebView* view)
{
    g_signal_connect(view, "key-press-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* key, gpointer) -> gboolean {
                         if (!is_paste_key(key))
                             return FALSE;
                         paste_into(WEBKIT_WEB_VIEW(widget));
                         // Stops the key here. WebKit would otherwise handle it too and paste a
                         // second time.
                         return TRUE;
                     }),
                     nullptr);
}

} // namespace tavrin::shell
