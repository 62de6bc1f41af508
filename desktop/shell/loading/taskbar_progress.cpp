/*
 * Reports start-up progress to the desktop's launcher as D-Bus signals. The object handed out is a
 * locking wrapper around the sender, so several threads can share it. The progress thread raises
 * the value by one per step until the last value is sent, the sleep returns false or the
 * window-shown flag is set. It does not clear the bar itself; that takes a call of reset.
 */
#include "shell/loading/taskbar_progress.hpp"

#include <mutex>

#include <gio/gio.h>

#include "runtime/pool.hpp"

namespace tavrin::shell {

namespace {

class LauncherEntry final : public TaskbarProgress {
public:
    explicit LauncherEntry(std::string desktop_id) : m_uri("application://" + desktop_id) {}
    ~LauncherEntry() override
    {
        if (m_bus)
            g_object_unref(m_bus);
    }

    // A percentage becomes a fraction: 40 is sent as 0.4.
    void set(int value) override { emit(value / 100.0, true); }
    void reset() override { emit(0.0, false); }

private:
    void emit(double progress, bool visible)
    {
        GDBusConnection* bus = connection();
        if (!bus)
            return;
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress));
        g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(visible));
        // A null destination broadcasts the signal. g_variant_new ends the builder and the emit
        // call takes over the floating variant, so nothing is left to free.
        g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/tavrin",
                                      "com.canonical.Unity.LauncherEntry", "Update",
                                      g_variant_new("(sa{sv})", m_uri.c_str(), &properties), nullptr);
        // The emit call only queues the signal; the flush blocks until it has been written out.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }

    GDBusConnection* connection()
    {
        // One try: without a session bus there is no taskbar to tell.
        if (!m_tried) {
            m_tried = true;
            if (g_getenv("DBUS_SESSION_BUS_ADDRESS"))
                m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        }
        return m_bus;
    }

    std::string m_uri;
    bool m_tried = false;
    // One reference owned by this object and released in the destructor. Null when there is no
    // bus, and emit then returns without sending.
    GDBusConnection* m_bus = nullptr;
};

// Serialises the calls: the progress thread and the UI thread both reach it.
class Serialised final : public TaskbarProgress {
public:
    explicit Serialised(std::unique_ptr<TaskbarProgress> inner) : m_inner(std::move(inner)) {}
    void set(int value) override
    {
        std::lock_guard lock(m_mutex);
        m_inner->set(value);
    }
    void reset() override
    {
        std::lock_guard lock(m_mutex);
        m_inner->reset();
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<TaskbarProgress> m_inner;
};

} // namespace

std::shared_ptr<TaskbarProgress> launcher_entry_progress(std::string desktop_id)
{
    return std::make_shared<Serialised>(std::make_unique<LauncherEntry>(std::move(desktop_id)));
}

std::jthread start_taskbar_progress_thread(std::shared_ptr<TaskbarProgress> progress,
                                           std::shared_ptr<std::atomic<bool>> window_shown,
                                           std::chrono::milliseconds step)
{
    return std::jthread(
        [progress = std::move(progress), window_shown = std::move(window_shown), step](std::stop_token stop) {
        for (int v = 0; v <= progress_last_value; ++v) {
            // The flag is read after each sleep, so a window shown during the wait stops the
            // thread before the next value is sent.
            if (!runtime::sleep_for(step, stop) || window_shown->load())
                return;
            progress->set(v);
        }
    });
}

} // namespace tavrin::shell
