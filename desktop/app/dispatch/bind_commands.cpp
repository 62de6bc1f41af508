/*
 * Fills a command table by handing it, area by area, the function that binds that area's command
 * bodies. The functions are defined elsewhere and meet this code only at link time, so no header
 * has to list them. build_command_table makes the table, fills it, and gives it out as read-only.
 */
#include "app/dispatch/bind_commands.hpp"

namespace tavrin::app {

// Each area's file defines its function; adding an area is its file and one line in
// each of the two lists below. The area's name is the one its commands declare.
void bind_work_dir_commands(CommandTable& table);
// A declaration without a definition fails at link time once the list below uses it, but one left
// out of that list compiles and its function is never passed to the table here.
void bind_settings_commands(CommandTable& table);
void bind_account_commands(CommandTable& table);
void bind_mcp_server_commands(CommandTable& table);
void bind_mcp_import_commands(CommandTable& table);
void bind_mcp_test_commands(CommandTable& table);
void bind_model_test_commands(CommandTable& table);
void bind_chat_commands(CommandTable& table);
void bind_answer_commands(CommandTable& table);
void bind_allow_rules_commands(CommandTable& table);
void bind_sessions_commands(CommandTable& table);
void bind_session_folder_commands(CommandTable& table);
void bind_skills_commands(CommandTable& table);
void bind_updates_commands(CommandTable& table);
void bind_platform_commands(CommandTable& table);
void bind_account_connect_commands(CommandTable& table);
void bind_suite_commands(CommandTable& table);
void bind_agent_run_commands(CommandTable& table);
void bind_startup_commands(CommandTable& table);
void bind_window_commands(CommandTable& table);
void bind_window_state_commands(CommandTable& table);

// The strings must equal the area field of the rows in command_decls, which can split related
// commands: test_mcp_server belongs to "mcp_test", not "mcp_server".
void bind_all_commands(CommandTable& table)
{
    table.bind_area("work_dir", bind_work_dir_commands);
    table.bind_area("settings", bind_settings_commands);
    table.bind_area("account", bind_account_commands);
    table.bind_area("mcp_server", bind_mcp_server_commands);
    table.bind_area("mcp_import", bind_mcp_import_commands);
    table.bind_area("mcp_test", bind_mcp_test_commands);
    table.bind_area("model_test", bind_model_test_commands);
    table.bind_area("chat", bind_chat_commands);
    table.bind_area("answer", bind_answer_commands);
    table.bind_area("allow_rules", bind_allow_rules_commands);
    table.bind_area("sessions", bind_sessions_commands);
    table.bind_area("session_folder", bind_session_folder_commands);
    table.bind_area("skills", bind_skills_commands);
    table.bind_area("updates", bind_updates_commands);
    table.bind_area("platform", bind_platform_commands);
    table.bind_area("account_connect", bind_account_connect_commands);
    table.bind_area("suite", bind_suite_commands);
    table.bind_area("agent_run", bind_agent_run_commands);
    table.bind_area("startup", bind_startup_commands);
    table.bind_area("window", bind_window_commands);
    table.bind_area("window_state", bind_window_state_commands);
}

std::shared_ptr<const CommandTable> build_command_table()
{
    auto table = std::make_shared<CommandTable>();
    bind_all_commands(*table);
    // The pointer becomes one to a const table on return, so binding has to be complete by this
    // point.
    return table;
}

} // namespace tavrin::app
