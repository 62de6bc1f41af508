#pragma once
// The window side of the window commands for the running application's main window.
// finish_startup ends loading and reveals the window once (reveal.hpp); the title bar
// follows the theme through GTK's dark-theme preference, the window and view
// backgrounds go black or white; the taskbar progress is cleared through `progress`.
//
// Thread rules: as app::WindowOps says; the Application must outlive this object.

#include <filesystem>
#include <optional>

#include "app/dispatch/services.hpp"
#include "app/window/window_geometry.hpp"
#include "shell/loading/reveal.hpp"

namespace tavrin::shell {

class Application;
class TaskbarProgress;

class ShellWindowOps final : public app::WindowOps {
public:
    // `geometry` does set_compact_mode, snap_compact_window and save_window_state.
    ShellWindowOps(Application& app, StartupState startup, std::shared_ptr<TaskbarProgress> progress = nullptr,
                   std::shared_ptr<app::MainWindowGeometry> geometry = nullptr)
        : m_app(app), m_startup(std::move(startup)), m_progress(std::move(progress)), m_geometry(std::move(geometry))
    {
    }

    // The theme each sync brings is kept in `file` (window_theme.hpp) when it differs
    // from `stored`, what the file held at start. Without this, nothing is kept.
    void keep_theme_in(std::filesystem::path file, std::optional<bool> stored)
    {
        m_theme_file = std::move(file);
        m_stored_dark = stored;
    }

    void set_titlebar_theme(bool dark) override;
    Result<void> set_title(const std::string& title) override;
    Result<void> finish_startup(bool dark) override;
    void clear_taskbar_progress() override;
    Result<void> set_compact_mode(bool compact) override;
    Result<void> snap_compact_window() override;
    Result<void> save_window_state(bool maximized) override;

private:
    Application& m_app;
    StartupState m_startup;
    std::shared_ptr<TaskbarProgress> m_progress;
    std::shared_ptr<app::MainWindowGeometry> m_geometry;
    std::filesystem::path m_theme_file;
    std::optional<bool> m_stored_dark;
};

} // namespace tavrin::shell
