#pragma once
// A flow over the full command table and the fake model: the test's configuration
// folder names the fake as its model; the test queues the fake's answers, then starts
// the shell and drives the page.

#include <fstream>

#include "app/dispatch/bind_commands.hpp"
#include "fake_llm.hpp"
#include "view_fixture.hpp"

namespace tavrin::shell {

class ModelFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto display = testing::x11::use_test_display();
        ASSERT_TRUE(display) << display.error().message;
        if (!*display)
            GTEST_SKIP() << "no X display";
        std::ofstream(config.path() / "config.toml")
            << "llm_api_base = \"" << fake.base_url()
            << "\"\nllm_model = \"deepseek-chat\"\nllm_api_key = \"sk-test\"\n";
    }

    // The shell with its application mounted; under ASSERT_NO_FATAL_FAILURE.
    void start()
    {
        auto started = ShellHost::start({app::build_command_table()});
        ASSERT_TRUE(started) << started.error().message;
        host = std::move(*started);
        ASSERT_TRUE(host->wait_for_app());
    }

    // The body's value in the page, or the error text as a JSON string prefixed "error: ".
    Json js(std::string_view body)
    {
        auto v = run_js(host->view(), body);
        return v ? *v : Json("error: " + v.error().message);
    }

    testing::TempDir config;
    testing::ScopedEnv config_env{"TAVRIN_CONFIG_DIR", config.path().string()};
    testing::NoModelOverrides no_model_overrides;
    testing::FakeLlm fake;
    std::unique_ptr<ShellHost> host;
};

} // namespace tavrin::shell
