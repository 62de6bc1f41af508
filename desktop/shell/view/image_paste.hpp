#pragma once
// Pasting an image. WebKitGTK gives the page no file for a clipboard that holds only an
// image (a screenshot tool's copy offers image/png and no text), so its paste event
// carries nothing and the composer gets no picture. A paste in the view (Ctrl+V,
// Shift+Insert, the page's own menu item) therefore asks for the clipboard's formats
// first: an image with no text is read here and handed to the focused element as a
// paste event carrying that image as a PNG file, the same File the page's own paste
// and file-picker paths read; anything else pastes as WebKit would.
//
// Thread rules: the UI thread only.

typedef struct _WebKitWebView WebKitWebView;

namespace tavrin::shell {

// Catches the paste keys of `view` for the lifetime of the view.
void install_image_paste(WebKitWebView* view);

// The paste of the page's menu item or of a key: as described above.
void paste_into(WebKitWebView* view);

} // namespace tavrin::shell
