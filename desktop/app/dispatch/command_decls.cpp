// The command table's data: the fifty-eight commands of the web interface.
#include "app/dispatch/command_table.hpp"

namespace tavrin::app {

namespace {

using enum ArgType;
using M = MemberType;
// Short names for the kind column of the table. Argument types can also be written bare there,
// through using enum, but member types need the M:: prefix: MemberType shares the names text,
// boolean, texts and text_map with ArgType, and bare names would clash.
constexpr auto sync = CommandKind::sync;
// The kind belongs to the row, not to the area: within "window", set_window_title is sync and
// open_external_url is async.
constexpr auto async = CommandKind::async;

// The order of members is part of the contract, because the record may also arrive as an array
// read by position. Here optional members stand between required ones, so an array has to hold
// their places with null: ["a", null, "b", "c", null, "d"] sets id, provider, api_base and model.
// Inserting or reordering members changes what such an array means.
const RecordDecl upsert_llm_profile_args{"UpsertLlmProfileArgs",
                                         {{"id", M::text},
                                          {"label", M::text, true},
                                          {"provider", M::text},
                                          {"api_base", M::text},
                                          {"api_key", M::text, true},
                                          {"model", M::text}}};

// An api_token that is absent and one that is null both vanish from the decoded record, so the
// body cannot tell them apart. An empty string is kept as a value. As the token is the last
// member, a three-item array is enough to leave it out.
const RecordDecl upsert_mcp_profile_args{"UpsertMcpProfileArgs",
                                         {{"id", M::text},
                                          {"label", M::text, true},
                                          {"api_base", M::text},
                                          {"api_token", M::text, true}}};

// `enabled` is true and `args` empty when absent (the body's defaults).
const RecordDecl upsert_mcp_server_args{"UpsertMcpServerArgs",
                                        {{"id", M::text},
                                         {"label", M::text, true},
                                         {"transport", M::text},
                                         {"enabled", M::boolean, true},
                                         {"command", M::text, true},
                                         {"args", M::texts, true},
                                         {"env", M::text_map, true},
                                         {"cwd", M::text, true},
                                         {"url", M::text, true},
                                         {"headers", M::text_map, true},
                                         {"auth_token", M::text, true}}};

// `replace` is false when absent.
const RecordDecl import_mcp_servers_args{"ImportMcpServersArgs", {{"json", M::text}, {"replace", M::boolean, true}}};

// Both the members and the argument itself are optional, so a body has to handle two kinds of
// nothing: no args, which reads as nullopt, and an empty object, which reads as a record without
// members.
const RecordDecl test_connection_args{"TestConnectionArgs",
                                      {{"llm_api_key", M::text, true},
                                       {"llm_api_base", M::text, true},
                                       {"llm_model", M::text, true},
                                       {"profile_id", M::text, true}}};

// Optional does not mean unchecked: a profile_id of 5 rejects the invoke before the body runs,
// while a null one is dropped and treated as absent.
const RecordDecl test_orbelwright_args{"TestOrbelwrightArgs",
                                       {{"api_base", M::text, true},
                                        {"api_token", M::text, true},
                                        {"profile_id", M::text, true}}};

// An empty tags array is stored as an empty list and so differs from absent tags. One item that is
// not a string, as in ["a", 1], rejects the whole record.
const RecordDecl create_prompt_args{"CreatePromptArgs",
                                    {{"title", M::text},
                                     {"content", M::text},
                                     {"description", M::text, true},
                                     {"tags", M::texts, true}}};

// An empty object fails with the reader's missing field error, but {"prompt_id": ""} passes:
// decoding checks types, not contents, so a blank id reaches the body.
const RecordDecl submit_explore_args{"SubmitExploreArgs", {{"prompt_id", M::text}}};

// One entry of the history list of send_message. Only types are checked at decoding: any string
// passes as a role, and the count, size and prefix limits of check_images are not applied to these
// images. A single malformed entry rejects the entire send_message call.
const RecordDecl history_message{"HistoryMessage",
                                 {{"role", M::text}, {"content", M::text}, {"images", M::texts, true}}};

// A missing `scope` reads as "path" (the body's default).
const RecordDecl allow_rule{"AllowRule", {{"tool", M::text}, {"scope", M::text, true}, {"value", M::text}}};

// These constants fill the fourth field of a row, a description in words of what the command
// answers with. Sharing them keeps the rows that answer alike worded alike.
constexpr std::string_view config_view = "ConfigView";
// The text "null", not a JSON null: the field is descriptive, so commands that answer without data
// say so in words too.
constexpr std::string_view null_result = "null";
// Shared by the three allow-rule commands: removing a rule and clearing them declare a list as
// their answer, just as reading them does.
constexpr std::string_view rule_list = "array of AllowRule";

} // namespace

// Gives every caller the same list, built on the first call; C++ makes that first initialization
// thread-safe. The rows hold the addresses of the records above, which therefore need static
// storage: a record local to a function would leave a dangling pointer.
const std::vector<CommandDecl>& command_decls()
{
    // A row reads: name, kind, arguments, result in words, area. Arguments are decoded in the
    // order written, so that order decides which error is reported: respond_confirmation without
    // approved and with a malformed remember complains about approved. Types are strict as well:
    // planMode is a text, so sending true rejects the call, and a targetEpoch of -1 fails as u32.
    // The area has to be a name that bind_all_commands binds.
    static const std::vector<CommandDecl> decls{
        // Settings and model profiles.
        {"get_config", sync, {}, config_view, "settings"},
        {"save_config", sync, {{"updates", text_map}}, config_view, "settings"},
        {"upsert_llm_profile", sync, {{"args", record, &upsert_llm_profile_args}}, config_view, "settings"},
        {"delete_llm_profile", sync, {{"id", text}}, config_view, "settings"},
        {"set_active_llm_profile", sync, {{"id", text}}, config_view, "settings"},
        {"test_connection", async, {{"args", opt_record, &test_connection_args}}, "boolean (true)", "model_test"},
        // Hosted-platform accounts.
        {"upsert_mcp_profile", sync, {{"args", record, &upsert_mcp_profile_args}}, config_view, "account"},
        {"delete_mcp_profile", sync, {{"id", text}}, config_view, "account"},
        {"set_active_mcp_profile", sync, {{"id", text}}, config_view, "account"},
        {"clear_mcp_profile_token", sync, {{"id", text}}, config_view, "account"},
        {"test_orbelwright", async, {{"args", opt_record, &test_orbelwright_args}}, "string", "platform"},
        {"start_account_connect", async, {}, config_view, "account_connect"},
        // MCP servers.
        {"upsert_mcp_server", sync, {{"args", record, &upsert_mcp_server_args}}, config_view, "mcp_server"},
        {"import_mcp_servers", sync, {{"args", record, &import_mcp_servers_args}}, config_view, "mcp_import"},
        {"delete_mcp_server", sync, {{"id", text}}, config_view, "mcp_server"},
        {"set_mcp_server_enabled", sync, {{"id", text}, {"enabled", boolean}}, config_view, "mcp_server"},
        {"test_mcp_server", async, {{"id", text}}, "string", "mcp_test"},
        {"add_orbelwright_mcp_preset", sync, {}, config_view, "platform"},
        // Work directory.
        {"get_work_dir", sync, {}, "string", "work_dir"},
        {"set_work_dir", sync, {{"path", text}}, "string", "work_dir"},
        {"browse_work_dir", sync, {}, "string or null", "work_dir"},
        {"open_folder_path", sync, {{"path", text}}, null_result, "work_dir"},
        // Chat and agent runs.
        {"send_message",
         async,
         {{"message", text},
          {"images", opt_texts},
          {"history", opt_record_list, &history_message},
          {"planMode", opt_text},
          {"profileId", opt_text},
          {"model", opt_text},
          {"chatSessionId", opt_text},
          {"resume", opt_boolean},
          {"rewindToUser", opt_text},
          {"rewindDrop", opt_boolean},
          {"recording", opt_boolean}},
         null_result,
         "chat"},
        {"run_agent", async, {{"id", text}, {"profileId", opt_text}, {"model", opt_text}}, null_result, "agent_run"},
        {"run_suite", async, {{"id", text}, {"profileId", opt_text}, {"model", opt_text}}, null_result, "suite"},
        {"cancel_generation", sync, {}, null_result, "answer"},
        {"respond_confirmation",
         sync,
         {{"id", text}, {"approved", boolean}, {"remember", opt_record, &allow_rule}},
         null_result,
         "answer"},
        {"respond_plan", sync, {{"id", text}, {"approved", boolean}}, null_result, "answer"},
        // Allow rules.
        {"get_allow_rules", sync, {}, rule_list, "allow_rules"},
        {"remove_allow_rule", sync, {{"tool", text}, {"scope", text}, {"value", text}}, rule_list, "allow_rules"},
        {"clear_allow_rules", sync, {}, rule_list, "allow_rules"},
        // Sessions and checkpoints.
        {"clear_agent_session", sync, {{"chatSessionId", text}}, null_result, "sessions"},
        {"drop_agent_memory", sync, {{"chatSessionId", text}}, null_result, "sessions"},
        {"list_session_checkpoints", sync, {{"chatSessionId", text}}, "array of CheckpointSummary", "sessions"},
        {"rollback_session_epoch", sync, {{"chatSessionId", text}, {"targetEpoch", u32}}, "RollbackResult", "sessions"},
        {"diff_session_checkpoints",
         sync,
         {{"chatSessionId", text}, {"fromEpoch", u32}, {"toEpoch", u32}},
         "CheckpointDiff",
         "session_folder"},
        {"gc_orphan_agent_sessions", sync, {{"workDir", text}, {"keepIds", texts}}, "number", "session_folder"},
        {"latest_workspace_checkpoint",
         sync,
         {{"workDir", text}, {"excludeSessionId", opt_text}},
         "WorkspaceCheckpoint or null",
         "session_folder"},
        // Skills.
        {"list_skills", sync, {}, "array of FeaturedSkill", "skills"},
        {"list_local_skills", sync, {}, "array of LocalSkill", "skills"},
        {"export_skill", sync, {{"slug", text}}, "object {path, files}", "skills"},
        // Hosted platform content, usage and updates.
        {"list_suites", async, {}, "array of suites", "platform"},
        {"list_agents", async, {}, "array of task agents", "platform"},
        {"create_prompt", async, {{"args", record, &create_prompt_args}}, "object {id, title}", "platform"},
        {"submit_explore",
         async,
         {{"args", record, &submit_explore_args}},
         "object {system_prompt_id, slug, status, already_submitted}",
         "platform"},
        // The interface sends an object of strings; any JSON value is passed on.
        {"track_usage", async, {{"action", text}, {"context", opt_json}}, null_result, "platform"},
        {"fetch_announce", async, {}, "object {id, title, body, url} or null", "platform"},
        {"check_update",
         async,
         {},
         "object {available, current_version, latest_version, release_notes, download_url}",
         "updates"},
        {"install_update", async, {}, null_result, "updates"},
        // Window and desktop shell.
        {"finish_startup", sync, {{"dark", boolean}}, null_result, "startup"},
        {"set_titlebar_theme", sync, {{"dark", boolean}}, null_result, "window"},
        {"clear_taskbar_progress", sync, {}, null_result, "window"},
        {"set_window_title", sync, {{"title", text}}, null_result, "window"},
        {"frontend_log", sync, {{"level", text}, {"message", text}}, null_result, "window"},
        {"set_compact_mode", sync, {{"compact", boolean}}, null_result, "window_state"},
        {"snap_compact_window", sync, {}, null_result, "window_state"},
        {"save_window_state", async, {{"maximized", boolean}}, null_result, "window_state"},
        {"open_external_url", async, {{"url", text}}, null_result, "window"},
    };
    // Returned by reference to a const static, so pointers to its rows stay valid until the
    // process ends, and the texts in them point to literals or to the constants above.
    return decls;
}

} // namespace tavrin::app
