#include "app/bind_commands.hpp"

namespace tavrin::app {

// Each area's file defines its function; adding an area is its file and one line in
// each of the two lists below.
void bind_work_dir_commands(CommandTable& table);
void bind_settings_commands(CommandTable& table);
void bind_account_commands(CommandTable& table);
void bind_mcp_server_commands(CommandTable& table);
void bind_mcp_import_commands(CommandTable& table);
void bind_mcp_test_commands(CommandTable& table);
void bind_model_test_commands(CommandTable& table);

void bind_all_commands(CommandTable& table)
{
    bind_work_dir_commands(table);
    bind_settings_commands(table);
    bind_account_commands(table);
    bind_mcp_server_commands(table);
    bind_mcp_import_commands(table);
    bind_mcp_test_commands(table);
    bind_model_test_commands(table);
}

std::shared_ptr<const CommandTable> build_command_table()
{
    auto table = std::make_shared<CommandTable>();
    bind_all_commands(*table);
    return table;
}

} // namespace tavrin::app
