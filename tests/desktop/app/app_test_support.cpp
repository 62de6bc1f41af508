/*
 * Builds the headless application in two steps: first the context with its states and fakes, then
 * the dispatcher that works on it.
 */
#include "app_test_support.hpp"

#include "allow/allow_file.hpp"
#include "app/dispatch/bind_commands.hpp"

namespace tavrin::app::test {

// Members are initialised first, so TAVRIN_CONFIG_DIR is already set here.
TestApp::TestApp(std::shared_ptr<const CommandTable> table)
{
    std::filesystem::create_directories(dir.path() / "work");
    context = std::make_shared<AppContext>(AppContext{
        create_managed_states(allow::allow_rules_path_in(config_dir()), (dir.path() / "work").string()),
        sink,
        std::make_shared<NoWindow>(),
        picker,
        opener,
    });
    dispatcher = std::make_unique<Dispatcher>(std::move(table), context);
}

TestApp::TestApp() : TestApp(build_command_table()) {}

} // namespace tavrin::app::test
