#include "shell/shell_window_ops.hpp"

#include "shell/application.hpp"

namespace tavrin::shell {

Result<void> ShellWindowOps::finish_startup(bool dark)
{
    m_startup.loading_done->store(true);
    return show_main_window_once(m_app, dark, *m_startup.window_shown);
}

// The commands below are not bound yet; their window work comes with them.
void ShellWindowOps::set_titlebar_theme(bool) {}

Result<void> ShellWindowOps::set_title(const std::string&)
{
    return {};
}

void ShellWindowOps::clear_taskbar_progress() {}

Result<void> ShellWindowOps::set_compact_mode(bool)
{
    return {};
}

Result<void> ShellWindowOps::snap_compact_window()
{
    return {};
}

Result<void> ShellWindowOps::save_window_state(bool)
{
    return {};
}

} // namespace tavrin::shell
