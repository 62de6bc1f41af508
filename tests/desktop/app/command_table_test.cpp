/*
 * Checks the command declarations and the table that binds a body to each of them. The first tests
 * walk the declarations alone and pin their names, their sync or async kind and the form of their
 * arguments. The later ones build tables: the full one must leave no command unbound, an empty one
 * shows how an unbound command answers, and wrong bindings must end the process. Adding or
 * changing a command therefore usually means updating the numbers and lists here as well.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/dispatch/bind_commands.hpp"
#include "app_test_support.hpp"

using namespace tavrin;
using namespace tavrin::app;

TEST(CommandTable, FiftyEightUniqueNamesFortyOneSyncSeventeenAsync)
{
    std::set<std::string_view> names, async;
    for (const auto& decl : command_decls()) {
        // insert reports false for a name already in the set, so a duplicate is named here and not
        // merely missed in the total.
        EXPECT_TRUE(names.insert(decl.name).second) << "twice: " << decl.name;
        if (decl.kind == CommandKind::async)
            async.insert(decl.name);
    }
    EXPECT_EQ(names.size(), 58u);
    // Sync commands are whatever is left over: 58 names less 17 async ones gives 41.
    EXPECT_EQ(names.size() - async.size(), 41u);
    const std::set<std::string_view> expected_async{"send_message",          "run_agent",        "run_suite",
                                                    "test_connection",       "test_orbelwright", "test_mcp_server",
                                                    "list_suites",           "list_agents",      "create_prompt",
                                                    "submit_explore",        "track_usage",      "open_external_url",
                                                    "start_account_connect", "check_update",     "install_update",
                                                    "fetch_announce",        "save_window_state"};
    EXPECT_EQ(async, expected_async);
}

TEST(CommandTable, ArgumentsAreCamelCaseAndRecordsDeclared)
{
    for (const auto& decl : command_decls()) {
        std::set<std::string_view> keys;
        for (const auto& arg : decl.args) {
            SCOPED_TRACE(std::string(decl.name) + "." + std::string(arg.key));
            EXPECT_TRUE(keys.insert(arg.key).second);
            EXPECT_EQ(arg.key.find('_'), std::string_view::npos);
            // The cast matters: islower is undefined for a negative char.
            EXPECT_TRUE(!arg.key.empty() && std::islower(static_cast<unsigned char>(arg.key[0])));
            const bool is_record =
                arg.type == ArgType::record || arg.type == ArgType::opt_record || arg.type == ArgType::opt_record_list;
            // Holds in both directions: a record argument without a description fails, and so does
            // a plain argument that carries one.
            EXPECT_EQ(is_record, arg.record != nullptr);
        }
    }
}

// Commands whose bodies are still to come. Binding one takes it off this list.
TEST(CommandTable, StillUnbound)
{
    auto table = build_command_table();
    std::vector<std::string_view> unbound = table->unbound();
    const std::vector<std::string_view> expected{};
    EXPECT_EQ(unbound, expected);

    // An unbound command still decodes first, then answers that it is not there yet.
    test::TestApp app(std::make_shared<CommandTable>());
    EXPECT_EQ(
        app("set_compact_mode", R"({})").value,
        "invalid args `compact` for command `set_compact_mode`: command set_compact_mode missing required key compact");
    EXPECT_EQ(app("set_compact_mode", R"({"compact":true})").value,
              "command `set_compact_mode` is not implemented yet");
}

TEST(CommandTableDeathTest, BindingAnUnknownNameOrTwiceIsAFault)
{
    CommandTable table;
    auto body = [](AppContext&, const ArgValues&) -> Result<Json> { return Json(); };
    // A death test runs its statement in a child process, so the failed bind leaves this process
    // and its table as they were.
    EXPECT_DEATH(table.bind("get_cofig", body), "unknown command `get_cofig`");
    // Bound here in the parent, so that the next bind of the same name is the second one.
    table.bind("get_config", body);
    EXPECT_DEATH(table.bind("get_config", body), "second body for `get_config`");
    // An area binds only the commands that name it; build_command_table holds every
    // command to that, so a test that builds the table fails on a misnamed area.
    EXPECT_DEATH(table.bind_area(
                     "chat",
                     [](CommandTable& t) {
        t.bind("save_config", [](AppContext&, const ArgValues&) -> Result<Json> { return Json(); });
                     }),
                 "`save_config` is declared in area `settings` but bound by area `chat`");
}
