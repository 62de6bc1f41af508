/*
 * Opens the GTK display, picks the note's wording from the running instance's answer and shows the
 * note in a dialog.
 */
#include "shell/instance/already_running.hpp"

#include <string>

#include <gtk/gtk.h>

#include "process_setup/texts.hpp"

namespace tavrin::shell {

bool open_display()
{
    return gtk_init_check(nullptr, nullptr);
}

std::string_view already_running_text(const Result<process_setup::Presence>& answer)
{
    // A failed answer is tested first, since it holds no value to read; it gives the same text as
    // an instance without a tray.
    return answer && *answer == process_setup::Presence::tray ? process_setup::texts::already_running_text
                                                              : process_setup::texts::already_running_no_tray_text;
}

void show_already_running_dialog(std::string_view text)
{
    if (!gtk_init_check(nullptr, nullptr))
        return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               std::string(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), process_setup::texts::already_running_title.data());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Lets GTK handle the events left by the destroy before returning, even if no main loop runs
    // afterwards.
    while (gtk_events_pending())
        gtk_main_iteration();
}

} // namespace tavrin::shell
