#pragma once
// One hosted shell per test over a command table of the test's own, the page loaded
// and its application mounted.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/dispatch/command_table.hpp"
#include "runtime/pool.hpp"
#include "shell_host.hpp"
#include "x_harness.hpp"

namespace tavrin::shell {

using namespace std::chrono_literals;
using testing::shell::run_for;
using testing::shell::run_js;
using testing::shell::run_until;
using testing::shell::ShellHost;

// What the page's invokes reached.
struct Reached {
    std::mutex mutex;
    std::vector<std::string> logged; // frontend_log messages
};

// `work_dir`: whether get_work_dir gets the table's own body (a test may bind its own).
inline std::shared_ptr<app::CommandTable> test_table(std::shared_ptr<Reached> reached, bool work_dir = true)
{
    auto table = std::make_shared<app::CommandTable>();
    if (work_dir)
        table->bind("get_work_dir",
                    [](app::AppContext&, const app::ArgValues&) -> Result<Json> { return Json("/from/test"); });
    table->bind("set_work_dir", [](app::AppContext&, const app::ArgValues& a) -> Result<Json> {
        return failf("目录不存在: {}", a.text("path"));
    });
    table->bind("test_mcp_server", [](app::AppContext&, const app::ArgValues& a) -> Result<Json> {
        return Json{{"id", a.text("id")}};
    });
    table->bind("check_update", [](app::AppContext&, const app::ArgValues&) -> Result<Json> {
        runtime::sleep_for(200ms);
        return fail("检查更新失败: offline");
    });
    table->bind("frontend_log", [reached](app::AppContext&, const app::ArgValues& a) -> Result<Json> {
        std::lock_guard lock(reached->mutex);
        reached->logged.push_back(a.text("message"));
        return Json(nullptr);
    });
    return table;
}

class ShellView : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto display = testing::x11::use_test_display();
        ASSERT_TRUE(display) << display.error().message;
        if (!*display)
            GTEST_SKIP() << "no X display";
        auto started = ShellHost::start({table()});
        ASSERT_TRUE(started) << started.error().message;
        host = std::move(*started);
        auto ready = host->wait_for_app();
        ASSERT_TRUE(ready) << ready.error().message;
    }

    // The commands the page reaches; a test fixture may bind more.
    virtual std::shared_ptr<const app::CommandTable> table() { return test_table(reached); }

    Result<Json> js(std::string_view body) { return run_js(host->view(), body); }

    // The body's value, or the error text as a JSON string prefixed "error: ".
    Json value(std::string_view body)
    {
        auto v = js(body);
        return v ? *v : Json("error: " + v.error().message);
    }

    // How many frontend_log lines carried `message`. The interface logs its own start-up
    // lines too, so tests count the lines they sent themselves.
    size_t logged(std::string_view message)
    {
        std::lock_guard lock(reached->mutex);
        return static_cast<size_t>(std::ranges::count(reached->logged, message));
    }

    std::shared_ptr<Reached> reached = std::make_shared<Reached>();
    std::unique_ptr<ShellHost> host;
};

// invoke(cmd, args) in the page: {"ok": value} or {"err": what it rejected with, "type"}.
inline std::string invoke_body(std::string_view cmd, std::string_view args_js)
{
    return fmt::format(R"(
        try {{
            return {{ ok: await window.__TAVRIN_BRIDGE__.invoke({}, {}) }};
        }} catch (e) {{
            return {{ err: e instanceof Error ? 'Error: ' + e.message : e, type: typeof e }};
        }})",
                       dump_json(Json(std::string(cmd))), args_js);
}

} // namespace tavrin::shell
