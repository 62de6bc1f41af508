#pragma once
// The application as tavrin-probe's invoke and flow build it: the five managed states
// as start-up makes them, the real dispatcher, and fakes of the shell's services.
//   - events: every emitted event becomes the line {"event":NAME,"payload":TEXT}, the
//     payload text verbatim; events are also kept for wait_for_event;
//   - window operations become {"window":{"op":NAME,...}} lines;
//   - the folder picker answers TAVRIN_PROBE_PICK: a path, or "cancel" (also when unset);
//   - the opener is the real one (xdg-open from PATH).
// Lines go to the LineSink given, which must be safe to call from any thread.
// Not tied to the probe's main: the desktop tests build it over tables of their own.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app_context.hpp"
#include "app/dispatch/dispatcher.hpp"

namespace tavrin::probe {

using LineSink = std::function<void(const std::string& line)>;

// The events emitted so far, with a cursor for "since the previous wait".
class ProbeEvents final : public app::EventSink {
public:
    explicit ProbeEvents(LineSink lines) : m_lines(std::move(lines)) {}
    void emit(std::string_view event, std::string payload) override;

    // Waits until an event whose payload "type" is `type` was emitted after the one the
    // previous successful wait matched; true when one came before the deadline.
    bool wait_for_event(const std::string& type, std::chrono::milliseconds timeout);
    // The "id" of the latest emitted event of `type`.
    std::optional<std::string> latest_id(const std::string& type);

private:
    struct Seen {
        std::string type;
        std::optional<std::string> id;
    };
    LineSink m_lines;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Seen> m_seen;
    size_t m_cursor = 0;
};

class ProbeWindow final : public app::WindowOps {
public:
    explicit ProbeWindow(LineSink lines) : m_lines(std::move(lines)) {}
    void set_titlebar_theme(bool dark) override;
    Result<void> set_title(const std::string& title) override;
    Result<void> finish_startup(bool dark) override;
    void clear_taskbar_progress() override;
    Result<void> set_compact_mode(bool compact) override;
    Result<void> snap_compact_window() override;
    Result<void> save_window_state(bool maximized) override;

private:
    void record(Json op);
    LineSink m_lines;
};

class EnvFolderPicker final : public app::FolderPicker {
public:
    std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
};

// The work directory for --work-dir: its canonical display form when it names a
// directory, the text as given otherwise; without one, start-up's own choice.
std::string probe_work_dir(const std::optional<std::string>& given);

struct ProbeApp {
    ProbeApp(std::string work_dir, std::shared_ptr<const app::CommandTable> table, LineSink lines);

    std::shared_ptr<ProbeEvents> events;
    std::shared_ptr<app::AppContext> context;
    std::unique_ptr<app::Dispatcher> dispatcher;
};

// tavrin-probe invoke: one invoke through the dispatcher over a fresh ProbeApp. The
// lines are the answer ({"ok":...} or {"err":...}) and then every event and window line
// recorded until the answer came, in their order. Nothing when no answer came in time.
// `prepare`, when given, adjusts the context before the invoke is dispatched.
struct InvokeOutput {
    app::InvokeAnswer answer;
    std::vector<std::string> lines;
};
using PrepareContext = std::function<void(app::AppContext& context)>;
std::optional<InvokeOutput> invoke_once(std::string work_dir, std::shared_ptr<const app::CommandTable> table,
                                        const std::string& command, Json payload, std::chrono::milliseconds timeout,
                                        const PrepareContext& prepare = {});

// Answers of invokes whose answers may come from other threads, counted so that the
// caller can wait for all of them.
class AnswerCounter {
public:
    void started();
    void answered();
    // True when every started invoke answered before the deadline.
    bool wait_all(std::chrono::milliseconds timeout);
    [[nodiscard]] size_t outstanding();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    size_t m_outstanding = 0;
};

} // namespace tavrin::probe
