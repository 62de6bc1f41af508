// tavrin-clip-host FILE.png | tavrin-clip-host --text TEXT
// Owns the X clipboard (CLIPBOARD) with FILE's bytes as its only format, image/png, as
// a screenshot tool's copy does (or with TEXT as text), until it is killed or another
// program takes the clipboard. Prints "owning" once it holds it, and "served image/png"
// each time a program reads the image.

#include <cstdio>
#include <string_view>

#include <gtk/gtk.h>

namespace {

GBytes* image;

void serve(GtkClipboard*, GtkSelectionData* selection, guint, gpointer)
{
    gsize size = 0;
    const auto* data = static_cast<const guchar*>(g_bytes_get_data(image, &size));
    gtk_selection_data_set(selection, gdk_atom_intern_static_string("image/png"), 8, data, static_cast<gint>(size));
    std::printf("served image/png\n");
    std::fflush(stdout);
}

void lost(GtkClipboard*, gpointer)
{
    gtk_main_quit();
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc == 3 && std::string_view(argv[1]) == "--text") {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, argv[2], -1);
        std::printf("owning\n");
        std::fflush(stdout);
        gtk_main();
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrin-clip-host FILE.png | tavrin-clip-host --text TEXT\n");
        return 2;
    }
    gchar* contents = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(argv[1], &contents, &size, &error)) {
        std::fprintf(stderr, "tavrin-clip-host: %s\n", error->message);
        return 1;
    }
    image = g_bytes_new_take(contents, size);
    const GtkTargetEntry target{const_cast<gchar*>("image/png"), 0, 0};
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_set_with_data(clipboard, &target, 1, serve, lost, nullptr)) {
        std::fprintf(stderr, "tavrin-clip-host: the clipboard was not taken\n");
        return 1;
    }
    std::printf("owning\n");
    std::fflush(stdout);
    gtk_main();
    g_bytes_unref(image);
    return 0;
}
