// The desktop application's process entry: the start-up steps in their order.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "app/dispatch/initial_states.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "page/context/generated_context.hpp"
#include "process/lifetime.hpp"
#include "process_setup/arguments.hpp"
#include "process_setup/big_stack.hpp"
#include "process_setup/crash_log.hpp"
#include "process_setup/environment.hpp"
#include "process_setup/single_instance.hpp"
#include "process_setup/texts.hpp"
#include "run_application.hpp"
#include "shell/instance/already_running.hpp"
#include "shell/instance/restart.hpp"
#include "update/updater.hpp"

using namespace tavrin;

int main(int argc, char** argv)
{
    process_setup::bound_malloc_arenas();

    // Help, version and a refused command line are answered before anything starts.
    const process_setup::StartRequest request = process_setup::parse_arguments(argc, argv);
    switch (request.kind) {
    case process_setup::StartRequest::Kind::run:
        break;
    case process_setup::StartRequest::Kind::help:
    case process_setup::StartRequest::Kind::version:
        std::printf("%s\n", request.text.c_str());
        return 0;
    case process_setup::StartRequest::Kind::refused:
        std::fprintf(stderr, "%s\n", request.text.c_str());
        return process_setup::usage_exit_code;
    }

    // Every later failure, on any thread, leaves its record.
    process_setup::install_crash_hook();
    shell::remember_arguments(argc, argv);

    const auto instance_folder = process_setup::instance_folder();
    auto instance = process_setup::SingleInstance::acquire(instance_folder);
    if (instance.role() == process_setup::InstanceRole::already_running) {
        const auto answer = process_setup::SingleInstance::ask_to_present(instance_folder);
        shell::show_already_running_dialog(shell::already_running_text(answer));
        return 0;
    }

    // Whatever the agent starts ends with us: at exit, on SIGTERM, SIGINT, SIGHUP.
    process::install_process_cleanup();

    const process_setup::RunMode mode = request.mode;
    process_setup::prepare_web_view_environment(mode);
    log::init();

    // The lock is ours, so no install of this program runs: what an interrupted one
    // left beside the program goes.
    {
        std::error_code ec;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec)
            (void)update::remove_stale_downloads(program);
    }

    // The allow rules are read first, then the initial work directory.
    app::ManagedStates states = app::create_managed_states();

    std::optional<shell::ApplicationContext> context;
    const auto built = process_setup::run_with_stack(process_setup::context_stack_size, [&] {
        if (process_setup::test_panic_in_context())
            throw std::runtime_error("panic requested by the test seam");
        auto made = shell::generated_context();
        if (!made)
            panic(made.error().message);
        context.emplace(std::move(*made));
    });
    switch (built) {
    case process_setup::StackRun::done:
        break;
    case process_setup::StackRun::no_thread:
        panic(process_setup::texts::context_thread_failed);
    case process_setup::StackRun::panicked:
        std::fprintf(stderr, "%s\n", process_setup::texts::context_panicked.data());
        std::fflush(stdout);
        return panic_exit_code;
    }

    const int code = run_application(*context, std::move(states), mode, instance);
    // After an installed update: the new program in this process's place.
    shell::restart_now([&instance] { instance.release(); });
    return code;
}
