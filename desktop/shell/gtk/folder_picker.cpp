/*
 * Asks the user for one folder in a modal native dialog and returns its path, or nothing when the
 * choice is cancelled or has no local path.
 */
#include "shell/gtk/folder_picker.hpp"

#include <gtk/gtk.h>

namespace tavrin::shell {

std::optional<std::filesystem::path> GtkFolderPicker::pick_folder(std::string_view title)
{
    // GTK needs a terminated string, which a string_view does not promise.
    std::string owned(title);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(owned.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    std::optional<std::filesystem::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(path);
            g_free(path);
        }
    }
    g_object_unref(dialog);
    return chosen;
}

} // namespace tavrin::shell
