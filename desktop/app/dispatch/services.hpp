#pragma once
// What the command bodies need of the shell around them: the event stream to the web
// view, the main window, the native folder dialog and the system's opener. The GTK
// shell implements the first three (shell/web_event_sink, shell_window_ops,
// folder_picker); the opener is SystemOpener here, which the shell and tavrin-probe
// both use. Tests and tavrin-probe use fakes for the rest.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::app {

// The one application event of the interface.
inline constexpr std::string_view agent_event_name = "agent-event";

// Delivers events to every web view that listens.
// Thread rules: any thread may emit; payloads of one thread arrive in emission order.
// JSON text this process wrote itself (dump_json of a value): a sink may hand it on
// without reading it again, as nothing else can be made into one.
class WrittenJson {
public:
    explicit WrittenJson(const Json& value) : m_text(dump_json(value)) {}
    [[nodiscard]] const std::string& text() const& { return m_text; }
    [[nodiscard]] std::string text() && { return std::move(m_text); }

private:
    std::string m_text;
};

class EventSink {
public:
    virtual ~EventSink() = default;
    // `payload` is the event's JSON text, delivered as it is. A payload that cannot be
    // delivered is dropped silently.
    virtual void emit(std::string_view event, std::string payload) = 0;
    // The same for text known to be JSON; by default taken as any other text.
    virtual void emit_written(std::string_view event, WrittenJson payload) { emit(event, std::move(payload).text()); }
    void emit_agent_event(std::string payload) { emit(agent_event_name, std::move(payload)); }
    void emit_agent_event(WrittenJson payload) { emit_written(agent_event_name, std::move(payload)); }
    // Bytes emitted and not yet taken by the page; 0 where nothing waits. Any thread.
    virtual size_t backlog() const { return 0; }
    // A page that has just begun to listen: the "agent-event" payloads still waiting
    // for the page before it are dropped, and `payloads` go to it first. Where no page
    // can go away, they are simply emitted.
    virtual void restart_agent_events(std::vector<std::string> payloads)
    {
        for (auto& payload : payloads)
            emit_agent_event(std::move(payload));
    }
};

// The main window ("main") and the shell's window-side work of the window commands.
// Without a main window every operation does nothing and succeeds, except the three
// geometry commands, which answer "main window not found" (app::MainWindowGeometry
// does their work).
// Thread rules: the UI thread only, except save_window_state, which the shell must
// make safe to call from a pool worker.
class WindowOps {
public:
    virtual ~WindowOps() = default;
    // Title bar and window backgrounds follow the theme; best effort.
    virtual void set_titlebar_theme(bool dark) = 0;
    // The error is the toolkit's text.
    virtual Result<void> set_title(const std::string& title) = 0;
    // Ends loading and reveals the main window once (the first caller wins).
    virtual Result<void> finish_startup(bool dark) = 0;
    virtual void clear_taskbar_progress() = 0;
    virtual Result<void> set_compact_mode(bool compact) = 0;
    virtual Result<void> snap_compact_window() = 0;
    virtual Result<void> save_window_state(bool maximized) = 0;
};

// The native folder dialog: modal, no starting folder, no owner window.
// Thread rules: the UI thread only.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // The chosen folder, or nothing when the user cancelled.
    virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;
};

// Opens a folder or a link with the user's default application, without waiting for it.
// Thread rules: any thread.
class Opener {
public:
    virtual ~Opener() = default;
    // The error is the operating system's text when the opener cannot be started.
    virtual Result<void> open(const std::string& target) = 0;
};

// The system's opener: `xdg-open TARGET` found on PATH, started with an argument
// vector in a session of its own and not waited for.
class SystemOpener final : public Opener {
public:
    Result<void> open(const std::string& target) override;
};

} // namespace tavrin::app
