#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/process/proc_watch.hpp"
#include "process/lifetime.hpp"
#include "testing/temp_dir.hpp"
#include "tools/command/cmd.hpp"
#include "tools/command/cmd_output.hpp"
#include "tools/registry/arms.hpp"
#include "tools/registry/executor.hpp"
#include "tools/registry/tool_entry.hpp"

using namespace tavrin;
using namespace tavrin::tools;
using namespace std::chrono_literals;
using tavrin::testing::process_gone;
using Steady = std::chrono::steady_clock;

namespace {

// A live-output sink whose chunks are collected, with their arrival times, on a thread.
class SinkRecorder {
public:
    SinkRecorder()
    {
        auto [tx, rx] = runtime::channel<std::string>();
        m_sink = std::move(tx);
        m_thread = std::jthread([this, rx = std::move(rx)]() mutable {
            while (auto chunk = rx.recv()) {
                std::lock_guard lock(m_mutex);
                m_chunks.push_back({*chunk, Steady::now()});
            }
        });
    }
    ~SinkRecorder() { close(); }

    const OutputSink* sink() const { return &m_sink; }
    // Drops the last sender and waits until every chunk has been received.
    void close()
    {
        m_sink.reset();
        if (m_thread.joinable())
            m_thread.join();
    }
    struct Chunk {
        std::string text;
        Steady::time_point at;
    };
    std::vector<Chunk> chunks()
    {
        std::lock_guard lock(m_mutex);
        return m_chunks;
    }
    // Waits until a chunk has come (the chunk's text), for tests that need a pid early.
    std::string first_chunk(std::chrono::milliseconds within = 10s)
    {
        auto until = Steady::now() + within;
        while (Steady::now() < until) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_chunks.empty())
                    return m_chunks.front().text;
            }
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }

private:
    OutputSink m_sink;
    std::mutex m_mutex;
    std::vector<Chunk> m_chunks;
    std::jthread m_thread;
};

Json args_of(const char* text)
{
    return *parse_json(text);
}

} // namespace

class CommandTool : public ::testing::Test {
protected:
    tavrin::testing::TempDir dir;
    ToolContext ctx() const { return ToolContext{dir.path(), {}, nullptr}; }
};

TEST_F(CommandTool, ResultsAndTheExitCodeRule)
{
    struct Case {
        const char* args;
        bool success;
        std::string output;
    };
    const Case cases[] = {
        {R"({"command": "echo hi"})", true, "hi\n"},
        {R"({"command": "true"})", true, "(no output)"},
        {R"({"command": "exit 1"})", false, "Exit code 1\n(no output)"},
        {R"({"command": "echo out; echo err >&2; exit 4"})", false, "Exit code 4\nout\n\n[stderr]\nerr\n"},
        {R"({"command": "echo err >&2"})", true, "[stderr]\nerr\n"},
        // An abnormal end (a signal) is a negative code.
        {R"({"command": "kill -TERM $$"})", false, "Exit code -15\n(no output)"},
        {R"({"command": ""})", true, "(no output)"},
        {R"({"command": "printf 'abc\\r\\n'"})", true, "abc\r\n"},
        {R"({"command": "printf 'no newline'"})", true, "no newline"},
        {R"({"command": "cat", "input": "fed to stdin"})", true, "fed to stdin"},
        {R"({"command": "wc -c", "input": ""})", true, "0\n"},
        // Without "input" the child reads /dev/null: cat ends at once.
        {R"({"command": "cat"})", true, "(no output)"},
        {R"({"command": "echo $PYTHONUTF8 $PYTHONIOENCODING"})", true, "1 utf-8\n"},
        // Console bytes are decoded line by line: GBK, then a UTF-16 stream with its mark.
        {R"({"command": "printf '\\326\\320\\316\\304\\n'"})", true, "中文\n"},
        // By the current index on every machine: A6D9 is U+FE10 and A3A0 U+3000, not private use.
        {R"({"command": "printf '\\246\\331\\243\\240\\n'"})", true, "\xEF\xB8\x90\xE3\x80\x80\n"},
        {R"({"command": "printf '\\377\\376A\\000\\n\\000B\\000\\n\\000'"})", true, "A\nB\n"},
        // A mark later in the stream is ordinary output: the line keeps its line feed.
        {R"({"command": "printf 'one\\n\\377\\376\\ntwo\\n'"})", true, "one\n\xEF\xBF\xBD\xEF\xBF\xBD\ntwo\n"},
        // "stream" must be a boolean.
        {R"({"command": "echo s", "stream": "true"})", true, "s\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = run_command(args_of(c.args), ctx());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->success, c.success);
        EXPECT_EQ(r->output, c.output);
        EXPECT_FALSE(r->metrics);
    }
}

// The command's output goes to the model and into the session: the app's key must not
// be in it.
TEST_F(CommandTool, TheAppsOwnKeysDoNotReachTheCommand)
{
    tavrin::testing::ScopedEnv key("TAVRIN_LLM_API_KEY", "sk-app-own-key-0123456789");
    tavrin::testing::ScopedEnv openai("OPENAI_API_KEY", "sk-openai-key-9876543210");
    tavrin::testing::ScopedEnv other("TAVRIN_COMMAND_INHERITED", "inherited-value");
    auto r = run_command(args_of(R"({"command": "env"})"), ctx());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(r->output.find("TAVRIN_COMMAND_INHERITED=inherited-value\n"), std::string::npos) << r->output;
    EXPECT_NE(r->output.find("PYTHONUTF8=1\n"), std::string::npos) << r->output;
    for (const char* text : {"TAVRIN_LLM_API_KEY", "OPENAI_API_KEY", "sk-"})
        EXPECT_EQ(r->output.find(text), std::string::npos) << text << "\n" << r->output;
}

TEST_F(CommandTool, RunsInTheWorkDirectory)
{
    dir.write("marker.txt", "here\n");
    auto r = run_command(args_of(R"({"command": "cat marker.txt"})"), ctx());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "here\n");
}

TEST_F(CommandTool, ArgumentAndStartErrors)
{
    struct Case {
        const char* args;
        std::string error;
    };
    const Case cases[] = {
        {R"({})", "Missing 'command' argument"},
        {R"({"command": 5})", "Missing 'command' argument"},
        {R"(["echo hi"])", "Missing 'command' argument"},
        {R"({"command": "echo hi", "timeout_secs": 0})", "Command timed out after 0 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = run_command(args_of(c.args), ctx());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    SinkRecorder rec;
    ToolContext missing{dir / "absent", {}, rec.sink()};
    auto r = run_command(args_of(R"({"command": "echo hi"})"), missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
    rec.close();
    EXPECT_TRUE(rec.chunks().empty());
}

TEST(CommandTimeLimit, ReadsOnlyNonNegativeIntegerLiterals)
{
    struct Case {
        const char* args;
        std::int64_t secs;
    };
    const Case cases[] = {
        {R"({"timeout_secs": 7})", 7},      {R"({"timeout_secs": 0})", 0},      {R"({"timeout_secs": 99999})", 3600},
        {R"({"timeout_secs": -5})", 120},   {R"({"timeout_secs": 30.5})", 120}, {R"({"timeout_secs": "30"})", 120},
        {R"({"timeout_secs": null})", 120}, {R"({"timeout_secs": 1e2})", 120},  {R"({})", 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(command_time_limit(args_of(c.args)), c.secs);
    }
}

TEST_F(CommandTool, TimeOutKillsTheWholeGroup)
{
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream);
        SinkRecorder rec;
        ToolContext c{dir.path(), {}, rec.sink()};
        Json args = {{"command", "sleep 30 & echo $!; sleep 30"}, {"timeout_secs", 1}, {"stream", stream}};
        auto start = Steady::now();
        auto r = run_command(args, c);
        EXPECT_LT(Steady::now() - start, 10s);
        rec.close();
        auto chunks = rec.chunks();
        ASSERT_EQ(chunks.size(), 1u);
        pid_t grandchild = std::stoi(chunks[0].text);
        EXPECT_TRUE(process_gone(grandchild));
        if (!stream) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "Command timed out after 1 seconds");
        } else {
            ASSERT_TRUE(r);
            EXPECT_FALSE(r->success);
            EXPECT_TRUE(std::regex_match(
                r->output,
                std::regex(
                    R"(Exit code -1\n\[  0\.\d{3}s\] \d+\n\n\n\[stderr\]\nCommand timed out after 1 seconds\n)")))
                << r->output;
        }
    }
}

TEST_F(CommandTool, CancelThroughTheStopTokenKillsTheGroup)
{
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream);
        SinkRecorder rec;
        std::stop_source stop;
        ToolContext c{dir.path(), stop.get_token(), rec.sink()};
        Json args = {{"command", "sleep 30 & echo $!; sleep 30"}, {"stream", stream}};
        std::jthread canceller([&] {
            rec.first_chunk();
            stop.request_stop();
        });
        auto start = Steady::now();
        auto r = run_command(args, c);
        EXPECT_LT(Steady::now() - start, 10s);
        canceller.join();
        rec.close();
        pid_t grandchild = std::stoi(rec.chunks().at(0).text);
        EXPECT_TRUE(process_gone(grandchild));
        if (!stream) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "Command cancelled");
        } else {
            ASSERT_TRUE(r);
            EXPECT_FALSE(r->success);
            EXPECT_TRUE(r->output.starts_with("Exit code -1\n[")) << r->output;
            EXPECT_TRUE(r->output.ends_with("\n\n[stderr]\nCommand cancelled\n")) << r->output;
        }
    }
}

TEST_F(CommandTool, BackgroundProcessOutlivesTheCallWithoutHoldingIt)
{
    process::install_process_cleanup(); // as the application does: orphans come to it
    auto start = Steady::now();
    auto r = run_command(args_of(R"({"command": "sleep 30 & echo $!; echo hi"})"), ctx());
    EXPECT_LT(Steady::now() - start, 10s);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success);
    auto newline = r->output.find('\n');
    EXPECT_EQ(r->output.substr(newline + 1), "hi\n");
    // What the user started in the background goes on; the program's end takes it.
    pid_t background = std::stoi(r->output.substr(0, newline));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(tavrin::testing::process_alive(background));
    process::end_started_processes();
    EXPECT_TRUE(process_gone(background));
}

TEST_F(CommandTool, LiveOutputArrivesLineByLineBeforeTheResult)
{
    SinkRecorder rec;
    ToolContext c{dir.path(), {}, rec.sink()};
    // A prompt without its line feed, a pause, then the rest of the line: one chunk.
    auto r = run_command(args_of(R"({"command": "echo first; printf 'Name? '; sleep 1; echo yes; echo e >&2; )"
                                 R"(head -c 20000 /dev/zero | tr '\\0' a; echo", "stream": true})"),
                         c);
    auto returned = Steady::now();
    rec.close();
    ASSERT_TRUE(r);
    auto chunks = rec.chunks();
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].text, "first\n");
    // The lines of one read are one chunk, so on a slow reader the long line may share
    // the chunk of "Name? yes"; every chunk is whole lines either way.
    EXPECT_TRUE(chunks[1].text.starts_with("Name? yes\n")) << chunks[1].text.substr(0, 40);
    std::string out;
    int errs = 0;
    bool long_line_whole = false;
    const std::string long_line = std::string(20000, 'a') + "\n"; // longer than any read buffer
    for (const auto& ch : chunks) {
        EXPECT_TRUE(ch.text.ends_with('\n')) << ch.text.substr(0, 40);
        if (ch.text == "e\n") {
            ++errs;
            continue;
        }
        long_line_whole = long_line_whole || ch.text.ends_with(long_line);
        out += ch.text;
    }
    EXPECT_EQ(errs, 1);
    EXPECT_TRUE(long_line_whole);
    EXPECT_EQ(out, "first\nName? yes\n" + long_line);
    EXPECT_LT(chunks[0].at + 500ms, returned);

    // The timeline: stamps and the stderr mark, in capture order.
    EXPECT_TRUE(std::regex_search(r->output, std::regex(R"(^\[  0\.\d{3}s\] first\n\[  [01]\.\d{3}s\] Name\? yes\n)")))
        << r->output.substr(0, 200);
    EXPECT_NE(r->output.find("s] [stderr] e\n"), std::string::npos);
}

TEST_F(CommandTool, ManyLinesReachTheSinkInFewWholeLineChunks)
{
    SinkRecorder rec;
    ToolContext c{dir.path(), {}, rec.sink()};
    auto r = run_command(args_of(R"({"command": "seq 1 200000"})"), c);
    rec.close();
    ASSERT_TRUE(r) << r.error().message;
    std::string expected;
    for (int i = 1; i <= 200000; ++i)
        expected += std::to_string(i) + "\n";
    auto chunks = rec.chunks();
    std::string joined;
    for (const auto& chunk : chunks) {
        ASSERT_FALSE(chunk.text.empty());
        EXPECT_EQ(chunk.text.back(), '\n'); // never a line cut in two
        joined += chunk.text;
    }
    EXPECT_EQ(joined, expected);
    // Lines that came in one read travel together.
    EXPECT_LT(chunks.size(), 2000u);
    EXPECT_EQ(r->output, truncate_output(expected));
}

// Output far past the limit: the result is the cut of everything printed, as if it had
// all been kept, in both forms and with the time-out block of the timeline cut away.
TEST_F(CommandTool, LongOutputGivesTheCutOfAllOfIt)
{
    const std::string out_line(999, 'o'), err_line(499, 'e');
    std::string out_all, err_all;
    for (int i = 0; i < 300; ++i)
        out_all += out_line + "\n";
    for (int i = 0; i < 400; ++i)
        err_all += err_line + "\n";
    // A three-byte character across the limit: the cut falls before it.
    const std::string wide = std::string(99999, 'w') + "中\n";
    struct Case {
        const char* args;
        bool success;
        std::string output;
    };
    const Case cases[] = {
        {R"({"command": "for i in $(seq 300); do printf '%0999d\\n' 0 | tr 0 o; done; )"
         R"(for i in $(seq 400); do printf '%0499d\\n' 0 | tr 0 e >&2; done"})",
         true, join_command_output(out_all, err_all)},
        {R"({"command": "printf '%099999d' 0 | tr 0 w; printf '\\344\\270\\255\\n'; exit 3"})", false,
         "Exit code 3\n" + join_command_output(wide, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = run_command(args_of(c.args), ctx());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->success, c.success);
        EXPECT_EQ(r->output, c.output);
    }
    // The timeline is cut as a whole: its stamps count, the time-out block lies past the cut.
    auto r = run_command(args_of(R"({"command": "seq 1 50000; sleep 30", "stream": true, "timeout_secs": 1})"), ctx());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->success);
    EXPECT_TRUE(r->output.starts_with("Exit code -1\n[  0."));
    EXPECT_TRUE(std::regex_search(r->output, std::regex(R"(\n\.\.\. \[truncated at \d+ bytes, total \d+\]$)")));
    EXPECT_EQ(r->output.find("timed out"), std::string::npos);
}

TEST_F(CommandTool, ThroughTheExecutorWithoutSinkOrCancel)
{
    auto entry = builtin_entry(ToolKind::run_command, dir.path());
    auto r = execute_tool(entry, args_of(R"({"command": "echo via executor"})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(to_json(*r), Json::parse(R"({"success": true, "output": "via executor\n"})"));
}
