#pragma once
// The native folder dialog (GtkFileChooserNative: the desktop portal's dialog when
// one runs, GTK's own otherwise), modal, without a starting folder.
// Thread rules: the UI thread only (the dialog runs a nested main loop).

#include "app/dispatch/services.hpp"

namespace tavrin::shell {

class GtkFolderPicker final : public app::FolderPicker {
public:
    std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
};

} // namespace tavrin::shell
