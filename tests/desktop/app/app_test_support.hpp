#pragma once
// A headless application for the tests: the five states, recording fakes of the shell's
// services and a dispatcher over a table the test chooses.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app_context.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/initial_states.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::app::test {

class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, std::string payload) override
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(m_mutex);
            hook = m_on_emit;
        }
        // Before the event is recorded, as the interface would see it arrive.
        if (hook)
            hook(payload);
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(event), std::move(payload));
    }
    // Called with each payload as it is emitted, on the emitting thread.
    void set_on_emit(std::function<void(const std::string&)> hook)
    {
        std::lock_guard lock(m_mutex);
        m_on_emit = std::move(hook);
    }
    std::vector<std::pair<std::string, std::string>> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_events;
    std::function<void(const std::string&)> m_on_emit;
};

class NoWindow final : public WindowOps {
public:
    void set_titlebar_theme(bool) override {}
    Result<void> set_title(const std::string&) override { return {}; }
    Result<void> finish_startup(bool) override { return {}; }
    void clear_taskbar_progress() override {}
    Result<void> set_compact_mode(bool) override { return {}; }
    Result<void> snap_compact_window() override { return {}; }
    Result<void> save_window_state(bool) override { return {}; }
};

class FakePicker final : public FolderPicker {
public:
    std::optional<std::filesystem::path> answer;
    std::vector<std::string> titles;
    std::optional<std::filesystem::path> pick_folder(std::string_view title) override
    {
        titles.emplace_back(title);
        return answer;
    }
};

class FakeOpener final : public Opener {
public:
    std::optional<std::string> failure;
    std::vector<std::string> opened;
    Result<void> open(const std::string& target) override
    {
        opened.push_back(target);
        if (failure)
            return fail(*failure);
        return {};
    }
};

// The answer of one invoke; async answers are waited for (at most 120 s, a ceiling only a hang reaches).
inline InvokeAnswer invoke(Dispatcher& dispatcher, const std::string& command, InvokePayload payload)
{
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<InvokeAnswer> answer;
        int answers = 0;
    };
    auto slot = std::make_shared<Slot>();
    dispatch_invoke(dispatcher, {command, std::move(payload), Responder(command, [slot](InvokeAnswer a) {
                                     std::lock_guard lock(slot->mutex);
                                     slot->answer = std::move(a);
                                     ++slot->answers;
                                     slot->cv.notify_all();
                                 })});
    std::unique_lock lock(slot->mutex);
    if (!slot->cv.wait_for(lock, std::chrono::seconds(120), [&] { return slot->answer.has_value(); }))
        return {false, Json("test: no answer within 120 s")};
    return *slot->answer;
}

inline InvokeAnswer invoke(Dispatcher& dispatcher, const std::string& command, const std::string& payload_json)
{
    auto payload = parse_json(payload_json);
    if (!payload)
        return {false, Json("test: bad payload " + payload.error().message)};
    return invoke(dispatcher, command, InvokePayload{std::move(*payload)});
}

// A configuration folder of its own (TAVRIN_CONFIG_DIR), a work directory, the states
// and the fakes; the table is the real one unless the test passes another.
struct TestApp {
    testing::TempDir dir;
    testing::ScopedEnv config_env{"TAVRIN_CONFIG_DIR", (dir.path() / "config").string()};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
    std::shared_ptr<AppContext> context;
    std::unique_ptr<Dispatcher> dispatcher;

    explicit TestApp(std::shared_ptr<const CommandTable> table);
    TestApp();

    InvokeAnswer operator()(const std::string& command, const std::string& payload_json = "{}")
    {
        return invoke(*dispatcher, command, payload_json);
    }
    ManagedStates& states() { return context->states; }
    [[nodiscard]] std::filesystem::path config_dir() const { return dir.path() / "config"; }
};

} // namespace tavrin::app::test
