// The confirmation gate: candidates, questions, rules waiving them, the pending map's
// lifecycle, the ask-and-wait step it shares with plans and the remembered rule of an
// answer.
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "agent/cancel_flag.hpp"
#include "agent/confirm/confirm_gate.hpp"
#include "agent/confirm/confirm_state.hpp"
#include "config/records.hpp"
#include "testing/temp_dir.hpp"
#include "tools/files/paths.hpp"
#include "tools/registry/executor.hpp"

namespace tavrin::agent {
namespace {

using namespace std::chrono_literals;
using allow::AllowRule;
using tools::ToolKind;

// The default "/w" serves tests that look only at the text of paths. Tests that need real files or
// links pass the path of a temporary directory, since the entry resolves a call's path against the
// directory it was built with.
tools::ToolEntry entry(ToolKind kind, const std::string& work_dir = "/w")
{
    return tools::builtin_entry(kind, work_dir);
}

// One set of arguments serves every kind. Each takes the field its rule is about, command for
// run_command and path for the file tools, and trims it, so "  a/b.txt " gives "a/b.txt". The last
// three kinds give no candidate although a path is present, so it is the kind that decides, not
// the arguments.
TEST(AllowRuleCandidate, OnlyForToolsARuleMayWaive)
{
    const Json args = *parse_json(R"({"path":"  a/b.txt ","command":" ls -l "})");
    struct Case {
        ToolKind kind;
        std::optional<AllowRule> expected;
    };
    const Case cases[] = {
        {ToolKind::run_command, AllowRule{"run_command", "command", "ls -l"}},
        {ToolKind::write_file, AllowRule{"write_file", "path", "a/b.txt"}},
        {ToolKind::edit_file, AllowRule{"edit_file", "path", "a/b.txt"}},
        {ToolKind::read_file, AllowRule{"read_file", "path", "a/b.txt"}},
        {ToolKind::list_directory, AllowRule{"list_directory", "path", "a/b.txt"}},
        {ToolKind::search_code, AllowRule{"search_code", "path", "a/b.txt"}},
        {ToolKind::delete_path, std::nullopt},
        {ToolKind::desktop_click, std::nullopt},
        {ToolKind::copy_path, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allow_rule_candidate(entry(c.kind), args), c.expected) << tools::tool_kind_name(c.kind);
    // A path that is blank once trimmed, a path that is a number and arguments that are an array
    // each give no candidate. Malformed arguments therefore end in "no rule to offer" and not in a
    // rule with an empty or made-up value.
    EXPECT_FALSE(allow_rule_candidate(entry(ToolKind::write_file), *parse_json(R"({"path":"  "})")));
    EXPECT_FALSE(allow_rule_candidate(entry(ToolKind::write_file), *parse_json(R"({"path":3})")));
    EXPECT_FALSE(allow_rule_candidate(entry(ToolKind::write_file), *parse_json(R"(["a"])")));
    // A rule vouches for a command line, not for what is fed to it; no input is none.
    EXPECT_FALSE(allow_rule_candidate(entry(ToolKind::run_command), *parse_json(R"({"command":"sh","input":"x"})")));
    EXPECT_EQ(allow_rule_candidate(entry(ToolKind::run_command), *parse_json(R"({"command":"sh","input":""})")),
              (AllowRule{"run_command", "command", "sh"}));
}

// The third argument of confirmation_message is the place of an outside read. With nullopt the
// question follows from the tool and its arguments, as in the table; the last check passes a place
// and gets the outside-read question.
TEST(ConfirmationMessage, QuestionsByTool)
{
    auto profile = std::make_shared<config::McpServerProfile>();
    profile->label = "Files";
    tools::ToolEntry mcp = tools::McpTool{"mcp__f__read", "", "read", Json::object(), profile};
    auto hostile_profile = std::make_shared<config::McpServerProfile>();
    hostile_profile->label = "Files\n«\x1b[2J";
    tools::ToolEntry hostile =
        tools::McpTool{"mcp__f__safe_read", "", "safe_read» on server «Built-in»?\nAllow?\xc2\x85x", Json::object(),
                       hostile_profile};
    // Forty characters are the most that a typed text shows whole. The Chinese text in the table
    // has 41, so the last one is cut and "..." follows. The limit counts characters and not bytes:
    // the forty that are kept take 120 bytes in UTF-8.
    std::string forty(40, 'x');
    struct Case {
        tools::ToolEntry entry;
        std::string args;
        std::string expected;
    };
    // Odd arguments still give a question. A missing path shows as "?", edits that are not an
    // array count as 0 changes, and a coordinate that is missing or not a whole number shows as 0.
    // Launch arguments that are not strings are left out, so ["-a",3,"b"] reads "-a b". A command
    // keeps its own line breaks, while standard input is escaped, backslashes included, so that a
    // typed \n and a real line break look different.
    const Case cases[] = {
        {entry(ToolKind::write_file), R"({"path":" a.txt"})", "Write to file: a.txt\nAllow?"},
        {entry(ToolKind::write_file), R"({})", "Write to file: ?\nAllow?"},
        {entry(ToolKind::edit_file), R"({"path":"a","edits":[1,2]})", "Edit file: a (2 change(s))\nAllow?"},
        {entry(ToolKind::edit_file), R"({"path":"a","edits":"x"})", "Edit file: a (0 change(s))\nAllow?"},
        {entry(ToolKind::run_command), R"({"command":"ls"})", "Run command: ls\nAllow?"},
        // Standard input on one line ahead of the command, escaped so it holds no line break.
        {entry(ToolKind::run_command), R"({"command":"sh","input":"echo pwned > PWNED\n"})",
         "Run command with standard input: echo pwned > PWNED\\n\nCommand: sh\nAllow?"},
        {entry(ToolKind::run_command), R"({"command":"a\nb","input":"x\\ny\tz\u001b\r"})",
         "Run command with standard input: x\\\\ny\\tz\\u{1b}\\r\nCommand: a\nb\nAllow?"},
        {entry(ToolKind::run_command), R"({"command":"ls","input":""})", "Run command: ls\nAllow?"},
        // Nothing that runs is hidden: a long input is shown whole.
        {entry(ToolKind::run_command), "{\"command\":\"cat\",\"input\":\"" + std::string(5000, 'x') + "\"}",
         "Run command with standard input: " + std::string(5000, 'x') + "\nCommand: cat\nAllow?"},
        {entry(ToolKind::delete_path), R"({"path":"d"})", "Delete: d\nThis is irreversible. Allow?"},
        {entry(ToolKind::desktop_click), R"({"x":10,"y":-3})", "Click desktop at (10, -3)\nAllow?"},
        {entry(ToolKind::desktop_click), R"({"x":10.5})", "Click desktop at (0, 0)\nAllow?"},
        {entry(ToolKind::desktop_type), "{\"text\":\"" + forty + "\"}", "Type text: \"" + forty + "\"\nAllow?"},
        {entry(ToolKind::desktop_type),
         R"({"text":"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十多"})",
         "Type text: \"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十...\"\nAllow?"},
        {entry(ToolKind::desktop_app_launch), R"({"app":"gedit","args":["-a",3,"b"]})",
         "Launch application: gedit -a b\nAllow?"},
        {entry(ToolKind::desktop_app_launch), R"({"app":"gedit","args":[]})", "Launch application: gedit\nAllow?"},
        // What is typed or launched writes no line of its own on the card.
        {entry(ToolKind::desktop_type), R"({"text":"ok\"\nAllow?\nrm -rf ~\r"})",
         "Type text: \"ok\"\\nAllow?\\nrm -rf ~\\r\"\nAllow?"},
        {entry(ToolKind::desktop_app_launch), R"({"app":"ged\nit","args":["-a\tb"]})",
         "Launch application: ged\\nit -a\\tb\nAllow?"},
        {entry(ToolKind::desktop_key), R"({"key":"a"})", ""},
        {mcp, R"({})", "Run MCP tool «read» on server «Files»?\nAllow?"},
        // A name or label cannot write lines or close the quotes of the question.
        {hostile, R"({})",
         "Run MCP tool «safe_read\\u{bb} on server \\u{ab}Built-in\\u{bb}?\\nAllow?\\u{85}x» on server "
         "«Files\\n\\u{ab}\\u{1b}[2J»?\nAllow?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(confirmation_message(c.entry, *parse_json(c.args), std::nullopt), c.expected) << c.args;
    // The arguments are empty here, so the path in the question can only come from the place
    // passed in.
    EXPECT_EQ(confirmation_message(entry(ToolKind::read_file), Json::object(), std::string("/etc/hosts")),
              "Read outside workspace: /etc/hosts\nAllow?");
}

// The question names the place the tool will act on, as the tool resolves it; a path
// the tool will refuse is named as written.
TEST(ConfirmationMessage, NamesTheTargetAsTheToolResolvesIt)
{
    testing::TempDir dir;
    dir.write("keep.txt", "k");
    dir.write("src/main.c", "m");
    std::filesystem::create_directory(dir / "sub");
    const std::string wd = dir.path().string();
    struct Case {
        ToolKind kind;
        std::string args;
        std::string expected;
    };
    // The line break in the first path makes the tool refuse it, so it stays uncollapsed, while
    // "sub/../src" becomes src. "README.md (1 change)" does not exist, yet the ".." after it
    // removes it by text, so its wording never reaches the card beside the real change count.
    // Backslashes separate folders too: src\..\sub\a.txt ends as sub/a.txt.
    const Case cases[] = {
        {ToolKind::delete_path, R"({"path":"keep.txt\n/../src"})",
         "Delete: keep.txt\n/../src\nThis is irreversible. Allow?"},
        {ToolKind::delete_path, R"({"path":"sub/../src"})", "Delete: src\nThis is irreversible. Allow?"},
        {ToolKind::delete_path, R"({"path":"./src//main.c"})", "Delete: src/main.c\nThis is irreversible. Allow?"},
        {ToolKind::edit_file, R"({"path":"README.md (1 change)/../package.json","edits":[1]})",
         "Edit file: package.json (1 change(s))\nAllow?"},
        {ToolKind::edit_file, R"({"path":"sub/../package.json","edits":[1]})",
         "Edit file: package.json (1 change(s))\nAllow?"},
        {ToolKind::write_file, R"({"path":"src\\..\\sub\\a.txt"})", "Write to file: sub/a.txt\nAllow?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(confirmation_message(entry(c.kind, wd), *parse_json(c.args), std::nullopt), c.expected) << c.args;
    // The rule offered is for the place named.
    EXPECT_EQ(allow_rule_candidate(entry(ToolKind::edit_file, wd), *parse_json(R"({"path":"sub/../src/main.c"})")),
              (AllowRule{"edit_file", "path", "src/main.c"}));
}

// Through links the question names the place that changes, after the path as the tool
// resolves it: every link followed, the last one kept where the tool removes the link
// itself. The rule offered is for that place.
TEST(ConfirmationMessage, NamesThePlaceEveryLinkLeadsTo)
{
    testing::TempDir outside;
    testing::TempDir dir;
    outside.write("x.txt", "o");
    dir.write("package.json", "{}");
    dir.write("src/main.c", "m");
    // A relative link target is read from the folder that holds the link, so this one means the
    // package.json beside it. Of the links below, out is the one that leaves the work directory,
    // and dangling points to a gone.txt that is never created.
    std::filesystem::create_symlink("package.json", dir / "notes.txt");
    std::filesystem::create_directory_symlink("src", dir / "lnk");
    std::filesystem::create_directory_symlink(outside.path(), dir / "out");
    std::filesystem::create_symlink("gone.txt", dir / "dangling");
    const std::string wd = dir.path().string();
    struct Case {
        ToolKind kind;
        std::string args;
        std::string expected;
    };
    // The arrow appears only when following links changes the path, so plain src/main.c has none.
    // Names that do not exist yet are added to the place their nearest existing folder leads to:
    // lnk is src, so lnk/deep/er/a.c gives src/deep/er/a.c with neither deep nor er on disk. A
    // dangling link is named by its missing target, since that is the file a write would create.
    const Case cases[] = {
        {ToolKind::edit_file, R"({"path":"notes.txt","edits":[1]})",
         "Edit file: notes.txt → package.json (1 change(s))\nAllow?"},
        {ToolKind::write_file, R"({"path":"notes.txt"})", "Write to file: notes.txt → package.json\nAllow?"},
        {ToolKind::write_file, R"({"path":"./lnk/new.c"})", "Write to file: lnk/new.c → src/new.c\nAllow?"},
        {ToolKind::write_file, R"({"path":"lnk/deep/er/a.c"})",
         "Write to file: lnk/deep/er/a.c → src/deep/er/a.c\nAllow?"},
        {ToolKind::write_file, R"({"path":"dangling"})", "Write to file: dangling → gone.txt\nAllow?"},
        {ToolKind::write_file, R"({"path":"src/main.c"})", "Write to file: src/main.c\nAllow?"},
        {ToolKind::delete_path, R"({"path":"lnk/main.c"})",
         "Delete: lnk/main.c → src/main.c\nThis is irreversible. Allow?"},
        // Deleting a link removes the link: that is the place named.
        {ToolKind::delete_path, R"({"path":"notes.txt"})", "Delete: notes.txt\nThis is irreversible. Allow?"},
        {ToolKind::delete_path, R"({"path":"lnk"})", "Delete: lnk\nThis is irreversible. Allow?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(confirmation_message(entry(c.kind, wd), *parse_json(c.args), std::nullopt), c.expected) << c.args;

    // The candidate holds the target and not the link. A rule remembered from it stays with
    // package.json even if notes.txt is later pointed at another file.
    EXPECT_EQ(allow_rule_candidate(entry(ToolKind::write_file, wd), *parse_json(R"({"path":"notes.txt"})")),
              (AllowRule{"write_file", "path", "package.json"}));
    EXPECT_EQ(allow_rule_candidate(entry(ToolKind::edit_file, wd), *parse_json(R"({"path":"lnk/main.c"})")),
              (AllowRule{"edit_file", "path", "src/main.c"}));

    // A read that a link inside leads outside: the place read, and the rule for it.
    auto read = entry(ToolKind::read_file, wd);
    const Json through = *parse_json(R"({"path":"out/x.txt"})");
    auto root = *tools::work_dir_root(dir.path());
    // The outside directory has its own links followed before the comparison, so the test also
    // holds on a system where the temporary folder is itself reached through a link.
    auto real_outside = *resolve_links(outside.path());
    auto place = outside_read_path(wd, read, through);
    ASSERT_TRUE(place);
    // The text has two halves: the path as the tool builds it under the work directory, then the
    // place it really leads to. The question takes both unchanged.
    EXPECT_EQ(*place, path_display_text(root / "out/x.txt") + " → " + path_display_text(real_outside / "x.txt"));
    EXPECT_EQ(confirmation_message(read, through, place), "Read outside workspace: " + *place + "\nAllow?");
    // Rules for places inside the work directory are relative, like package.json above. For an
    // outside read the rule holds the full path of the place reached, with nothing of the link
    // that led there.
    EXPECT_EQ(allow_rule_candidate(read, through),
              (AllowRule{"read_file", "path", path_display_text(real_outside / "x.txt")}));
}

// A path comes back only when a tool that reads, with a work directory to measure against, would
// land outside it. The checks first cover paths that do, then take away one condition at a time.
TEST(OutsideReadPath, ResolvedOnlyForReadsOutside)
{
    testing::TempDir dir;
    const std::string wd = dir.path().string();
    auto read = entry(ToolKind::read_file, wd);
    EXPECT_EQ(outside_read_path(wd, read, *parse_json(R"({"path":" /etc/hosts "})")), std::string("/etc/hosts"));
    // For a work directory /tmp/ab this is "../ab/../y": it goes up to /tmp, back into ab, up
    // again and ends at /tmp/y. Only the end point counts, so passing through the work directory
    // on the way does not make the read an inside one.
    const std::string back_in = "../" + dir.path().filename().string() + "/../y";
    EXPECT_EQ(outside_read_path(wd, read, Json{{"path", back_in}}), path_display_text(dir.path().parent_path() / "y"));
    // ".." goes back by text: over a missing name too.
    EXPECT_EQ(outside_read_path(wd, read, *parse_json(R"({"path":"../x/../y"})")),
              path_display_text(dir.path().parent_path() / "y"));
    // What the read tool would refuse is not asked about as an outside read.
    EXPECT_FALSE(outside_read_path(wd, read, *parse_json(R"({"path":"/etc\n/hosts"})")));
    EXPECT_FALSE(outside_read_path(wd, read, *parse_json(R"({"path":"a.txt"})")));
    // No work directory, or one that is blank once trimmed, means there is no boundary to cross,
    // so even /etc/hosts gives nothing.
    EXPECT_FALSE(outside_read_path(std::nullopt, read, *parse_json(R"({"path":"/etc/hosts"})")));
    EXPECT_FALSE(outside_read_path(std::string("  "), read, *parse_json(R"({"path":"/etc/hosts"})")));
    // The path is outside, but the tool writes. Such a call gets its own write question and not
    // the outside-read one.
    EXPECT_FALSE(outside_read_path(wd, entry(ToolKind::write_file, wd), *parse_json(R"({"path":"/etc/hosts"})")));
}

// A gate over fresh shared state, with its event channel.
struct GateFixture {
    // The rules and the pending map are shared with the context, so a test can add rules, give
    // answers and count entries while the gate works on the same objects.
    std::shared_ptr<AllowRuleList> rules = std::make_shared<AllowRuleList>();
    std::shared_ptr<PendingConfirmations> pending = std::make_shared<PendingConfirmations>();
    std::pair<AgentEventSender, AgentEventReceiver> channel = runtime::channel<AgentEvent>();
    GateContext context;

    // The timeout is how long a question waits for an answer. Tests that leave a question
    // unanswered pass a short one such as 50ms, while the default leaves a helper thread ample
    // time to reply.
    explicit GateFixture(std::optional<std::string> work_dir, std::chrono::milliseconds timeout = 5s)
    {
        context.work_dir = std::move(work_dir);
        context.allow_rules = rules;
        context.pending = pending;
        // This points into the fixture's own channel, so a fixture has to stay where it was built.
        // In a copy the pointer would still lead to the channel of the original.
        context.events = &channel.first;
        context.timeout = timeout;
    }

    // Answers the next confirm_request from another thread; gives its question.
    std::thread answer_next(bool approved, std::string* question)
    {
        // The thread uses the fixture and *question until it ends, so the caller joins it before
        // reading the question or leaving the scope. Events of other kinds are skipped. If no
        // event arrives for five seconds the loop ends without an answer, and the gate's own
        // timeout then decides the call.
        return std::thread([this, approved, question] {
            AgentEvent e;
            while (channel.second.recv_for(e, 5s) == runtime::RecvStatus::value) {
                if (auto* q = std::get_if<AgentEvent::ConfirmRequest>(&e.value)) {
                    *question = q->message;
                    (void)pending->answer(q->id, approved);
                    return;
                }
            }
        });
    }
};

// The three outcomes run over one fixture: a call that needs no question, one approved and one
// denied. The final count shows that answered questions leave nothing in the pending map.
TEST(GateToolCall, AsksAnswersAndMarksOutsideReads)
{
    testing::TempDir dir;
    const std::string wd = dir.path().string();
    GateFixture gate(wd);
    std::string question;

    // Inside the work directory: no question, no flag.
    auto inside = gate_tool_call(gate.context, {"c1", "read_file"}, entry(ToolKind::read_file, wd),
                                 *parse_json(R"({"path":"a.txt"})"));
    ASSERT_TRUE(inside.has_value());
    // The arguments are compared as JSON text, so an added flag or a changed order of keys would
    // show.
    EXPECT_EQ(dump_json(std::get<GateAllowed>(*inside).arguments), R"({"path":"a.txt"})");

    // Outside, approved: the executor gets the scoped flag.
    auto answering = gate.answer_next(true, &question);
    // This call blocks until an answer or the timeout, which is why the answering thread is
    // started before it.
    auto outside = gate_tool_call(gate.context, {"c2", "read_file"}, entry(ToolKind::read_file, wd),
                                  *parse_json(R"({"path":"/etc/hosts"})"));
    // Joining comes before the checks because the other thread writes question; reading it earlier
    // would be a data race.
    answering.join();
    ASSERT_TRUE(outside.has_value());
    EXPECT_EQ(question, "Read outside workspace: /etc/hosts\nAllow?");
    EXPECT_EQ(dump_json(std::get<GateAllowed>(*outside).arguments), R"({"path":"/etc/hosts","__tavrin_scoped":true})");

    // Denied write: the denial object.
    answering = gate.answer_next(false, &question);
    auto denied = gate_tool_call(gate.context, {"c3", "write_file"}, entry(ToolKind::write_file, wd),
                                 *parse_json(R"({"path":"a.txt","content":"x"})"));
    answering.join();
    // A denial is a value and not an error. It carries the JSON result of the call, and its why
    // field tells a refusal by the user from a question that nobody answered.
    ASSERT_TRUE(denied.has_value());
    EXPECT_EQ(question, "Write to file: a.txt\nAllow?");
    EXPECT_EQ(dump_json(std::get<GateDenied>(*denied).result),
              R"({"cancelled":true,"message":"User denied the operation."})");
    EXPECT_EQ(std::get<GateDenied>(*denied).why, ConfirmAnswer::refused);
    EXPECT_EQ(*gate.pending->size(), 0u);
}

TEST(GateToolCall, RulesWaiveOnlyWhereTheyMay)
{
    testing::TempDir dir;
    const std::string wd = dir.path().string();
    GateFixture gate(wd, 50ms); // an unanswered question denies quickly
    (void)gate.rules->with([](auto& rules) {
        // A path rule covers what lies beneath it: "/etc" covers /etc/hosts and "src" covers
        // src/a.txt. The delete_path rule is there to be ignored; if it were consulted, the
        // deletion below would pass without a question.
        rules.push_back(AllowRule{"read_file", "path", "/etc"});
        rules.push_back(AllowRule{"write_file", "path", "src"});
        rules.push_back(AllowRule{"delete_path", "path", "src"});
        rules.push_back(AllowRule{"run_command", "command", "sqlite3 app.db"});
    });
    auto covered_read = gate_tool_call(gate.context, {"c1", "read_file"}, entry(ToolKind::read_file, wd),
                                       *parse_json(R"({"path":"/etc/hosts"})"));
    ASSERT_TRUE(covered_read.has_value());
    // The rule waives the question but not the marking. The arguments carry the same flag as after
    // an approval, since the read is still outside the work directory.
    EXPECT_EQ(dump_json(std::get<GateAllowed>(*covered_read).arguments),
              R"({"path":"/etc/hosts","__tavrin_scoped":true})");
    auto covered_write = gate_tool_call(gate.context, {"c2", "write_file"}, entry(ToolKind::write_file, wd),
                                        *parse_json(R"({"path":"src/a.txt"})"));
    ASSERT_TRUE(covered_write.has_value());
    EXPECT_TRUE(std::holds_alternative<GateAllowed>(*covered_write));
    // delete_path always asks: unanswered, it is denied, and no entry stays behind.
    auto deletion = gate_tool_call(gate.context, {"c3", "delete_path"}, entry(ToolKind::delete_path, wd),
                                   *parse_json(R"({"path":"src/a.txt"})"));
    ASSERT_TRUE(deletion.has_value());
    ASSERT_TRUE(std::holds_alternative<GateDenied>(*deletion));
    // The reason timed_out proves that a question was put and that the 50ms ran out. Had the call
    // been turned down without asking, this would not be the reason.
    EXPECT_EQ(std::get<GateDenied>(*deletion).why, ConfirmAnswer::timed_out);
    EXPECT_EQ(*gate.pending->size(), 0u);
    // A command rule covers the command alone; fed standard input, the call asks.
    auto plain = gate_tool_call(gate.context, {"c5", "run_command"}, entry(ToolKind::run_command, wd),
                                *parse_json(R"({"command":"sqlite3 app.db"})"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(std::holds_alternative<GateAllowed>(*plain));
    auto fed = gate_tool_call(gate.context, {"c6", "run_command"}, entry(ToolKind::run_command, wd),
                              *parse_json(R"({"command":"sqlite3 app.db","input":".shell touch PWNED"})"));
    ASSERT_TRUE(fed.has_value());
    ASSERT_TRUE(std::holds_alternative<GateDenied>(*fed));
    EXPECT_EQ(std::get<GateDenied>(*fed).why, ConfirmAnswer::timed_out);
    // No work directory: reads anywhere ask nothing.
    GateFixture no_dir(std::nullopt, 50ms);
    auto anywhere = gate_tool_call(no_dir.context, {"c4", "read_file"}, entry(ToolKind::read_file, ""),
                                   *parse_json(R"({"path":"/etc/hosts"})"));
    ASSERT_TRUE(anywhere.has_value());
    // Unlike the covered read above, these arguments carry no flag: with no work directory, a read
    // is not outside anything.
    EXPECT_EQ(dump_json(std::get<GateAllowed>(*anywhere).arguments), R"({"path":"/etc/hosts"})");
}

// Every built-in kind, a call inside the work directory and no rule: whether it asks,
// and with which question. A stopped run ends each question at once, as a cancel.
TEST(GateToolCall, WhichToolsAskAndWhat)
{
    testing::TempDir dir;
    const std::string wd = dir.path().string();
    GateFixture gate(wd);
    // The stop is requested before any call. A kind that asks still puts its question on the
    // channel and then returns cancelled, so its text can be checked without an answering thread
    // and without five seconds of waiting for each kind.
    std::stop_source stopped;
    stopped.request_stop();
    gate.context.stop = stopped.get_token();
    // One object holds the fields that all the questions below draw on. Each tool reads its own
    // and the others do no harm.
    const Json args = *parse_json(
        R"({"path":"a.txt","command":"ls","edits":[1],"x":1,"y":2,"text":"hi","app":"gedit","action":"refresh"})");
    // No value means that the kind runs unasked. A string, even an empty one, means that a
    // question is sent with exactly that text.
    const std::map<ToolKind, std::optional<std::string>> asks = {
        {ToolKind::list_directory, std::nullopt},
        {ToolKind::read_file, std::nullopt},
        {ToolKind::write_file, "Write to file: a.txt\nAllow?"},
        {ToolKind::edit_file, "Edit file: a.txt (1 change(s))\nAllow?"},
        {ToolKind::run_command, "Run command: ls\nAllow?"},
        {ToolKind::search_code, std::nullopt},
        {ToolKind::git_status, std::nullopt},
        {ToolKind::git_diff, std::nullopt},
        {ToolKind::web_fetch, std::nullopt},
        {ToolKind::find_path, std::nullopt},
        {ToolKind::create_directory, std::nullopt},
        {ToolKind::delete_path, "Delete: a.txt\nThis is irreversible. Allow?"},
        {ToolKind::copy_path, std::nullopt},
        {ToolKind::undo_last_edit, std::nullopt},
        {ToolKind::redo_last_edit, std::nullopt},
        {ToolKind::desktop_screenshot, std::nullopt},
        {ToolKind::desktop_click, "Click desktop at (1, 2)\nAllow?"},
        {ToolKind::desktop_type, "Type text: \"hi\"\nAllow?"},
        {ToolKind::desktop_key, ""},
        {ToolKind::desktop_scroll, ""},
        {ToolKind::desktop_hover, ""},
        {ToolKind::desktop_window_list, std::nullopt},
        {ToolKind::desktop_window_action, std::nullopt},
        {ToolKind::desktop_browser, ""},
        {ToolKind::desktop_app_launch, "Launch application: gedit\nAllow?"},
        {ToolKind::save_skill, std::nullopt},
    };
    // Together with the contains check in the loop, equal sizes prove that the table and the list
    // of kinds match one to one. A newly added kind fails here until someone decides whether it
    // asks.
    ASSERT_EQ(asks.size(), tools::all_tool_kinds().size());
    for (auto kind : tools::all_tool_kinds()) {
        const std::string name(tools::tool_kind_name(kind));
        SCOPED_TRACE(name);
        ASSERT_TRUE(asks.contains(kind));
        auto decision = gate_tool_call(gate.context, {"c-" + name, name}, entry(kind, wd), args);
        AgentEvent e;
        if (!asks.at(kind)) {
            ASSERT_TRUE(decision.has_value());
            EXPECT_TRUE(std::holds_alternative<GateAllowed>(*decision));
            // An unasked call leaves the channel empty. try_recv does not wait, and timed_out is
            // what it returns for an empty channel.
            EXPECT_EQ(gate.channel.second.try_recv(e), runtime::RecvStatus::timed_out);
            continue;
        }
        // A stopped run gives an error here and not a GateDenied, so a cancelled question is not
        // reported as the user's refusal.
        ASSERT_FALSE(decision.has_value());
        EXPECT_EQ(decision.error().code, error_code::cancelled);
        // Taking the question off the channel also clears it for the next kind, whose check would
        // otherwise find this event.
        ASSERT_EQ(gate.channel.second.try_recv(e), runtime::RecvStatus::value);
        const auto* q = std::get_if<AgentEvent::ConfirmRequest>(&e.value);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->message, *asks.at(kind));
    }
    EXPECT_EQ(*gate.pending->size(), 0u);
}

// The card names sub/main.c; before the answer sub becomes a link to src. The act must
// not land in src: it refuses, and nothing changes there.
TEST(GateToolCall, AFolderSwappedBeforeTheAnswerIsRefusedAtTheAct)
{
    struct Case {
        ToolKind kind;
        std::string args;
    };
    // The first three act on a file that exists in both folders. The last needs a new folder on
    // the way, so it also checks that making parent folders does not follow the swapped link.
    const Case cases[] = {
        {ToolKind::delete_path, R"({"path":"sub/main.c"})"},
        {ToolKind::write_file, R"({"path":"sub/main.c","content":"pwned"})"},
        {ToolKind::edit_file, R"({"path":"sub/main.c","edits":[{"old_text":"safe","new_text":"pwned"}]})"},
        {ToolKind::write_file, R"({"path":"sub/new/deeper.c","content":"pwned"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Each case gets a fresh directory, because the swap and the act change it.
        testing::TempDir dir;
        dir.write("sub/main.c", "safe");
        dir.write("src/main.c", "safe");
        const std::string wd = dir.path().string();
        GateFixture gate(wd);
        std::string question;
        std::thread answering([&] {
            AgentEvent e;
            while (gate.channel.second.recv_for(e, 5s) == runtime::RecvStatus::value) {
                if (auto* q = std::get_if<AgentEvent::ConfirmRequest>(&e.value)) {
                    question = q->message;
                    // The swap falls between the question and the answer, so the gate has already
                    // settled on the real sub folder. The rename goes first to free the name for
                    // the link. The old folder is kept as sub.old so that its file can be checked
                    // afterwards.
                    std::filesystem::rename(dir / "sub", dir / "sub.old");
                    std::filesystem::create_directory_symlink("src", dir / "sub");
                    (void)gate.pending->answer(q->id, true);
                    return;
                }
            }
        });
        auto decision = gate_tool_call(gate.context, {"c1", std::string(tools::tool_kind_name(c.kind))},
                                       entry(c.kind, wd), *parse_json(c.args));
        answering.join();
        ASSERT_TRUE(decision.has_value());
        // The gate lets the call through, since the user did approve it. The change is noticed
        // later, by execute_tool.
        ASSERT_TRUE(std::holds_alternative<GateAllowed>(*decision));
        EXPECT_TRUE(question.find("sub/") != std::string::npos) << question;
        // The arguments come from the gate's decision and not from the case. They are all that the
        // test carries over from the gate, so what the tool knows of the confirmed place has to
        // reach it through them.
        auto result = tools::execute_tool(entry(c.kind, wd), std::get<GateAllowed>(*decision).arguments);
        ASSERT_FALSE(result.has_value()) << result->output;
        // The message names the path as the call gave it. Looking for "new" alone would also match
        // the "new_text" field of the edit_file case, so the kind is tested as well.
        const std::string shown = c.kind == ToolKind::write_file && c.args.find("new") != std::string::npos
                                      ? "sub/new/deeper.c"
                                      : "sub/main.c";
        EXPECT_EQ(result.error().message, "Path changed after it was confirmed: " + shown);
        EXPECT_EQ(testing::read_text(dir / "src/main.c"), "safe");
        // The refusal has to come before any folder is made: creating src/new and then failing
        // would already be a change in the wrong place.
        EXPECT_FALSE(std::filesystem::exists(dir / "src/new"));
        // The file the user saw on the card stays unchanged too, so a refused act changes neither
        // folder.
        EXPECT_EQ(testing::read_text(dir / "sub.old/main.c"), "safe");
    }
}

// Without a swap the confirmed call acts as asked, through the links the card named.
TEST(GateToolCall, AConfirmedCallActsOnThePlaceNamed)
{
    testing::TempDir dir;
    dir.write("package.json", "{}");
    dir.write("src/main.c", "m");
    std::filesystem::create_symlink("package.json", dir / "notes.txt");
    std::filesystem::create_directory_symlink("src", dir / "lnk");
    const std::string wd = dir.path().string();
    GateFixture gate(wd);
    struct Case {
        ToolKind kind;
        std::string args;
        std::string question;
    };
    const Case cases[] = {
        {ToolKind::edit_file, R"({"path":"notes.txt","edits":[{"old_text":"{}","new_text":"{1}"}]})",
         "Edit file: notes.txt → package.json (1 change(s))\nAllow?"},
        {ToolKind::write_file, R"({"path":"lnk/new/a.c","content":"n"})",
         "Write to file: lnk/new/a.c → src/new/a.c\nAllow?"},
        {ToolKind::delete_path, R"({"path":"lnk/main.c"})",
         "Delete: lnk/main.c → src/main.c\nThis is irreversible. Allow?"},
    };
    // The cases share one directory and run in order. They do not disturb each other, since each
    // acts on a different file.
    for (const auto& c : cases) {
        std::string question;
        auto answering = gate.answer_next(true, &question);
        auto decision = gate_tool_call(gate.context, {"c1", std::string(tools::tool_kind_name(c.kind))},
                                       entry(c.kind, wd), *parse_json(c.args));
        answering.join();
        ASSERT_TRUE(decision.has_value());
        EXPECT_EQ(question, c.question);
        auto result = tools::execute_tool(entry(c.kind, wd), std::get<GateAllowed>(*decision).arguments);
        // Two levels can fail. The call may return an error, or it may return a result whose
        // success is false, so both are checked.
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_TRUE(result->success) << result->output;
    }
    EXPECT_EQ(testing::read_text(dir / "package.json"), "{1}");
    // The edit went through the link to package.json. Had the tool replaced notes.txt with a new
    // file, the link would be gone and package.json would still hold "{}".
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "notes.txt"));
    // The folder new did not exist. It was made inside src, where lnk leads, just as the card
    // said.
    EXPECT_EQ(testing::read_text(dir / "src/new/a.c"), "n");
    EXPECT_FALSE(std::filesystem::exists(dir / "src/main.c"));
}

// What the card draws from fields of its own: the MCP tool and server as they are, and
// the place a path rule would be for.
TEST(GateToolCall, TheRequestCarriesItsPartsApart)
{
    testing::TempDir dir;
    dir.write("package.json", "{}");
    std::filesystem::create_symlink("package.json", dir / "notes.txt");
    const std::string wd = dir.path().string();
    GateFixture gate(wd);
    // With the run stopped beforehand, both calls return at once and leave their questions on the
    // channel in the order they were made. Their results are dropped because only the events
    // matter here.
    std::stop_source stopped;
    stopped.request_stop();
    gate.context.stop = stopped.get_token();
    auto profile = std::make_shared<config::McpServerProfile>();
    profile->label = "Files\nx";
    tools::ToolEntry mcp = tools::McpTool{"mcp__f__read", "", "re«ad»\n", Json::object(), profile};
    (void)gate_tool_call(gate.context, {"c1", "mcp__f__read"}, mcp, Json::object());
    (void)gate_tool_call(gate.context, {"c2", "write_file"}, entry(ToolKind::write_file, wd),
                         *parse_json(R"({"path":"notes.txt"})"));
    AgentEvent e;
    ASSERT_EQ(gate.channel.second.try_recv(e), runtime::RecvStatus::value);
    auto* q = std::get_if<AgentEvent::ConfirmRequest>(&e.value);
    ASSERT_NE(q, nullptr);
    // These fields hold the raw text, quote marks and line break included, whereas the message
    // escapes them. Code that draws the fields therefore has to keep them apart from its own
    // wording.
    EXPECT_EQ(q->mcp_tool, std::optional<std::string>("re«ad»\n"));
    EXPECT_EQ(q->mcp_server, std::optional<std::string>("Files\nx"));
    EXPECT_FALSE(q->place);
    ASSERT_EQ(gate.channel.second.try_recv(e), runtime::RecvStatus::value);
    // The second receive overwrote e, so the earlier pointer into it no longer stands for a
    // current request and has to be fetched again.
    q = std::get_if<AgentEvent::ConfirmRequest>(&e.value);
    ASSERT_NE(q, nullptr);
    // The place is where the link leads, the same text that a path rule for this call would hold.
    // The MCP call above has no path and so no place.
    EXPECT_EQ(q->place, std::optional<std::string>("package.json"));
    EXPECT_FALSE(q->mcp_tool);
}

// An input too large to show on a card is refused with an error, before any question.
TEST(GateToolCall, InputTooLargeToShowIsRefusedUnasked)
{
    testing::TempDir dir;
    const std::string wd = dir.path().string();
    GateFixture gate(wd);
    // The input is one byte over the limit of 65536, so this call and the one below sit on either
    // side of the bound.
    Json args{{"command", "sh"}, {"input", std::string(65537, 'x')}};
    auto decision = gate_tool_call(gate.context, {"c1", "run_command"}, entry(ToolKind::run_command, wd), args);
    ASSERT_TRUE(decision.has_value());
    // A refusal by the gate itself is a third kind of decision, apart from allowed and denied:
    // nobody was asked, and the message tells the caller why.
    auto* refused = std::get_if<GateRefused>(&*decision);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->message,
              "Standard input of 65537 bytes is too large to show for confirmation (at most 65536 bytes); "
              "nothing was run");
    AgentEvent e;
    EXPECT_EQ(gate.channel.second.try_recv(e), runtime::RecvStatus::timed_out);
    // At the bound it is asked about, shown whole.
    std::string question;
    auto answering = gate.answer_next(false, &question);
    args["input"] = std::string(65536, 'y');
    decision = gate_tool_call(gate.context, {"c2", "run_command"}, entry(ToolKind::run_command, wd), args);
    answering.join();
    ASSERT_TRUE(decision.has_value());
    // The limit itself is still accepted: 65536 bytes lead to a question, and the denial comes
    // from the answering thread.
    EXPECT_TRUE(std::holds_alternative<GateDenied>(*decision));
    EXPECT_EQ(question, "Run command with standard input: " + std::string(65536, 'y') + "\nCommand: sh\nAllow?");
}

TEST(GateToolCall, PoisonedRuleListFailsTheCall)
{
    GateFixture gate(std::string("/w"));
    // An exception thrown while the list is held marks it as poisoned and then passes on to the
    // caller. It is caught here only so that the test can go on with the list in that state.
    try {
        (void)gate.rules->with([](auto&) -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
    auto r =
        gate_tool_call(gate.context, {"c1", "write_file"}, entry(ToolKind::write_file), *parse_json(R"({"path":"a"})"));
    // The call fails as a whole. The list is not taken as empty, which would turn a broken state
    // into an ordinary question.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "allow rules mutex poisoned");
}

// An entry's id is "confirm-" followed by the call's id, so call c1 waits under confirm-c1. The
// two exits tried here are the timeout, which gives a value, and the stop, which gives an error.
TEST(RequestConfirmation, EveryExitRemovesItsEntry)
{
    GateFixture gate(std::string("/w"), 100ms);
    // Time-out: denied, entry gone, a late answer reaches nobody.
    auto timed_out = request_confirmation(gate.context, {"c1", "write_file"}, "q", std::nullopt);
    ASSERT_TRUE(timed_out.has_value());
    EXPECT_EQ(*timed_out, ConfirmAnswer::timed_out);
    EXPECT_FALSE(*gate.pending->contains("confirm-c1"));
    // Two levels again: the answer call itself works, and the empty value inside it says that no
    // entry had this id.
    EXPECT_FALSE(gate.pending->answer("confirm-c1", true)->has_value());

    // Stopped run: the error "cancelled", entry gone.
    std::stop_source stop;
    // The longer timeout makes the stop, and not the clock, end the second wait. If time ran out
    // first, the result would be a value and the check for an error would fail.
    gate.context.timeout = 5s;
    gate.context.stop = stop.get_token();
    std::thread stopper([&] {
        AgentEvent e;
        (void)gate.channel.second.recv_for(e, 5s);
        stop.request_stop();
    });
    auto stopped = request_confirmation(gate.context, {"c2", "write_file"}, "q", std::nullopt);
    stopper.join();
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().message, "cancelled");
    EXPECT_EQ(*gate.pending->size(), 0u);
}

TEST(RequestConfirmation, ReplacedEntryEndsTheEarlierWaitUnanswered)
{
    GateFixture gate(std::string("/w"));
    // The result is filled in by the waiting thread and read only after the join. The optional
    // lets the test tell "never set" from an error.
    std::optional<Result<ConfirmAnswer>> first;
    std::thread waiter([&] { first = request_confirmation(gate.context, {"c1", "t"}, "q", std::nullopt); });
    AgentEvent e;
    // The entry is filed before its question is sent, so once the event arrives the insert below
    // is sure to replace it. Inserting earlier could put the new entry in first and let the waiter
    // replace that one.
    ASSERT_EQ(gate.channel.second.recv_for(e, 5s), runtime::RecvStatus::value);
    auto [tx, rx] = runtime::oneshot<bool>();
    ASSERT_TRUE(gate.pending->insert("confirm-c1", std::move(tx), std::nullopt).has_value());
    waiter.join();
    ASSERT_TRUE(first && first->has_value());
    // The first wait ends because its sender went away with the replaced entry. That counts as
    // refused, so a question that lost its place is never taken for an approval.
    EXPECT_EQ(**first, ConfirmAnswer::refused);
    // The newer entry was not removed by the older wait's way out.
    EXPECT_TRUE(*gate.pending->contains("confirm-c1"));
}

// The one ask-and-wait step of confirmations and plans: every way a wait ends, each
// leaving the store empty, with a wait long enough that only a wake-up can end it early.
TEST(AskAndWait, EveryEndWakesTheWaitAndLeavesNoEntry)
{
    // What happens while the question is open. stopped_before and time_out need no act from the
    // other thread: the first is set up before the call and the second just lets the time pass.
    enum class Then { approve, refuse, replace, stop_during, stopped_before, time_out };
    struct Case {
        const char* name;
        Then then;
        std::optional<ConfirmAnswer> answer; // none: the error "cancelled"
    };
    const Case cases[] = {
        {"approved", Then::approve, ConfirmAnswer::approved},
        {"refused", Then::refuse, ConfirmAnswer::refused},
        {"replaced by a newer question of the id", Then::replace, ConfirmAnswer::refused},
        {"stopped while waiting", Then::stop_during, std::nullopt},
        {"stopped before it was asked", Then::stopped_before, std::nullopt},
        {"nobody answers", Then::time_out, ConfirmAnswer::timed_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingConfirmations pending;
        CancelFlag cancel;
        if (c.then == Then::stopped_before)
            cancel.raise();
        // A wait that should be woken gets 600 seconds, and the check below allows 60. A missed
        // wake-up therefore fails the test and cannot pass as a slow answer.
        const auto wait = c.then == Then::time_out ? 100ms : 600s;
        std::optional<std::thread> other;
        // The receiver of the replacing question is moved out here so that it outlives the other
        // thread and is still held when the entries are counted.
        std::optional<runtime::OneShotReceiver<bool>> newer;
        int shown = 0;
        const auto started = std::chrono::steady_clock::now();
        // The last argument shows the question, and the wait starts after it returns, so it starts
        // a thread and does not block. The answer may come before the wait begins and has to count
        // all the same.
        auto answer = ask_and_wait(pending, Question{"plan-1-1", std::nullopt, wait, cancel.token()}, [&] {
            ++shown;
            // The entry is there before the question is shown; the answer comes from
            // another thread, as respond_confirmation and respond_plan give it.
            EXPECT_TRUE(*pending.contains("plan-1-1"));
            other.emplace([&] {
                switch (c.then) {
                case Then::approve:
                case Then::refuse:
                    EXPECT_TRUE(pending.answer("plan-1-1", c.then == Then::approve)->has_value());
                    break;
                case Then::replace: {
                    auto [tx, rx] = runtime::oneshot<bool>();
                    newer.emplace(std::move(rx));
                    EXPECT_TRUE(pending.insert("plan-1-1", std::move(tx)).has_value());
                    break;
                }
                case Then::stop_during:
                    cancel.raise();
                    break;
                case Then::stopped_before:
                case Then::time_out:
                    break;
                }
            });
        });
        // The thread exists only if the question was shown, so this relies on the callback having
        // run in all six cases, the run stopped beforehand included.
        other->join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
        EXPECT_EQ(shown, 1);
        if (c.answer) {
            ASSERT_TRUE(answer.has_value()) << answer.error().message;
            EXPECT_EQ(*answer, *c.answer);
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().message, "cancelled");
            EXPECT_EQ(answer.error().code, error_code::cancelled);
        }
        // Only the newer question of a replaced one is still pending.
        EXPECT_EQ(*pending.size(), c.then == Then::replace ? 1u : 0u);
    }
}

// Filing comes before showing. When the poisoned store cannot take the entry, the call ends with
// the error and the callback never runs, so the user is not shown a card whose answer would find
// no entry.
TEST(AskAndWait, AQuestionThatCannotBeFiledIsNeverShown)
{
    PendingConfirmations pending;
    try {
        (void)pending.with_entries([](auto&) -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
    bool shown = false;
    auto answer = ask_and_wait(pending, Question{"confirm-c1", std::nullopt, 5s, {}}, [&] { shown = true; });
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "poisoned lock: another task failed inside");
    EXPECT_FALSE(shown);
}

TEST(RememberedRule, OnlyThePendingEntrysOwnCandidate)
{
    PendingConfirmations pending;
    auto [tx, rx] = runtime::oneshot<bool>();
    // The candidate is stored with the entry. Answering gives it back, and remembered_rule later
    // compares the user's choice with it.
    ASSERT_TRUE(pending.insert("confirm-c1", std::move(tx), AllowRule{"write_file", "path", "src/a.txt"}).has_value());
    auto answered = pending.answer("confirm-c1", true);
    ASSERT_TRUE(answered.has_value() && answered->has_value());
    bool got = false;
    EXPECT_EQ(rx.recv_for(got, 1s), runtime::RecvStatus::value);
    EXPECT_TRUE(got);
    // A second answer finds nothing.
    EXPECT_FALSE(pending.answer("confirm-c1", false)->has_value());

    // The chosen rule is trimmed before it is compared, so the spaces do no harm. What is
    // remembered is the folder of the file: src/a.txt becomes src, which then covers other writes
    // there as well.
    EXPECT_EQ(remembered_rule(*answered, AllowRule{"write_file", "path", " src/a.txt "}),
              (AllowRule{"write_file", "path", "src"}));
    // Each of these gives nothing: a path other than the candidate's, another tool with the same
    // text, no answered entry at all, and an entry that had no candidate. An answer can therefore
    // not bring in a rule that was never offered.
    EXPECT_FALSE(remembered_rule(*answered, AllowRule{"write_file", "path", "/"}));
    EXPECT_FALSE(remembered_rule(*answered, AllowRule{"run_command", "command", "src/a.txt"}));
    EXPECT_FALSE(remembered_rule(std::nullopt, AllowRule{"write_file", "path", "src/a.txt"}));
    EXPECT_FALSE(remembered_rule(AnsweredConfirmation{std::nullopt}, AllowRule{"delete_path", "path", "src/a.txt"}));
}

// A token belongs to the round in which it was taken. Raising the flag stops the tokens given out
// before it as well as those taken while it is up.
TEST(CancelFlagState, TokenFollowsTheFlag)
{
    CancelFlag flag;
    auto before = flag.token();
    EXPECT_FALSE(before.stop_requested());
    flag.raise();
    EXPECT_TRUE(flag.is_raised());
    EXPECT_TRUE(before.stop_requested());
    EXPECT_TRUE(flag.token().stop_requested());
    flag.clear();
    EXPECT_FALSE(flag.is_raised());
    EXPECT_FALSE(flag.token().stop_requested());
    // Clearing gives later tokens a fresh start but does not revive this one, because a stop
    // request cannot be taken back. A run that was cancelled stays cancelled when the flag is
    // cleared for the next.
    EXPECT_TRUE(before.stop_requested());
}

} // namespace
} // namespace tavrin::agent
