/*
 * Checks how a folder's marker files become project labels, tool versions, commands and config
 * names. Most tests fill a temporary folder and pass detect_project a StubRunner, so results do
 * not depend on what is installed and the list of probed programs can be compared; one test runs
 * stub scripts through the real process layer. The last tests plant FIFOs, links and oversized
 * files, and run the work under finishes_within so that a blocked read becomes a failure instead
 * of a hang.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <map>

#include "agent/workspace/workspace.hpp"
#include "agent/workspace/workspace_project.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin::agent;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;

namespace {

using Strings = std::vector<std::string>;

// Answers `PROGRAM --version` from a table and records what was asked.
struct StubRunner {
    std::map<std::string, CommandOutput> programs; // absent: cannot start
    // Shared, because the runner is a copy: requests noted inside it must show up in the stub that
    // the test holds.
    std::shared_ptr<Strings> asked = std::make_shared<Strings>();

    // The table is copied when this is called, so programs added afterwards are not seen by a
    // runner already handed out. A request is noted before the lookup, so programs that cannot
    // start are recorded too.
    CommandRunner runner() const
    {
        return [programs = programs, asked = asked](const CommandRequest& req) -> std::optional<CommandOutput> {
            asked->push_back(req.program);
            auto it = programs.find(req.program);
            if (it == programs.end())
                return std::nullopt;
            return it->second;
        };
    }
};

CommandOutput printed(std::string out, int code = 0, std::string err = "")
{
    return CommandOutput{.exit_code = code, .out = std::move(out), .err = std::move(err)};
}

// A name ending in a slash makes a folder and its content is ignored; this is how a case plants a
// folder where a file is expected.
void write_files(const TempDir& dir, const std::map<std::string, std::string>& files)
{
    for (const auto& [name, content] : files) {
        if (name.ends_with("/"))
            std::filesystem::create_directories(dir / name);
        else
            dir.write(name, content);
    }
}

} // namespace

TEST(ProjectTypeLabels, MarkerTableInOrder)
{
    TempDir empty;
    EXPECT_TRUE(project_type_labels(empty.path().string()).empty());

    TempDir all;
    // The files are created in nearly the reverse of the expected order, so the labels must follow
    // a fixed table. Python appears twice because each marker adds its own label, and Cargo.toml
    // gets the workspace label although its content is only "x".
    for (const char* m : {"mix.exs", "Gemfile", "composer.json", "pom.xml", "build.gradle", "CMakeLists.txt",
                          "Makefile", "pyproject.toml", "requirements.txt", "go.mod", "tsconfig.json", "Cargo.toml"})
        all.write(m, "x");
    std::filesystem::create_directories(all / "package.json"); // a folder counts too
    EXPECT_EQ(project_type_labels(all.path().string()),
              (Strings{"Rust (Cargo workspace)", "Node.js / JavaScript", "TypeScript", "Go", "Python", "Python",
                       "C/C++ (Make)", "C/C++ (CMake)", "Java/Kotlin (Gradle)", "Java (Maven)", "PHP", "Ruby",
                       "Elixir"}));

    // A marker in a subfolder does not count; only the folder itself is looked at.
    TempDir below;
    below.write("sub/Cargo.toml", "x");
    EXPECT_TRUE(project_type_labels(below.path().string()).empty());
}

TEST(DetectProject, EcosystemChecks)
{
    StubRunner tools;
    // python3 answers on stderr with exit 0, as old Python versions do, and python would answer
    // 3.0. Seeing 2.7.18 in the results shows that stderr was accepted and python was not needed.
    tools.programs = {{"rustc", printed("rustc 1.80.0 (051478957 2024-07-21)\n")},
                      {"node", printed("v20.11.1\n")},
                      {"npm", printed("10.2.4\n")},
                      {"python3", printed("", 0, "Python 2.7.18\n")},
                      {"python", printed("Python 3.0\n")}};
    // Some rows rest on small rules. A file named .rustfmt.toml is reported without its dot, and
    // any prettier file simply as "prettier". Of two eslint files only .eslintrc.js is listed. A
    // script counts by its key even when its value is empty. A package.json that is a folder,
    // broken JSON or JSON followed by a NUL still marks a Node.js project but offers no commands.
    // In the Makefile row, "build: deps" and an indented "lint:" are targets, while "rebuild:",
    // "build-all:" and "test :" are not.
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        // The fields run: types, versions, build commands, test commands, lint commands, config
        // files.
        ProjectInfo expected;
    } cases[] = {
        {"empty", {}, {}},
        {"cargo without workspace",
         {{"Cargo.toml", "[package]\nname = \"x\"\n"}, {".rustfmt.toml", ""}, {"clippy.toml", ""}},
         {{"Rust"},
          {"rustc 1.80.0 (051478957 2024-07-21)"},
          {"cargo build"},
          {"cargo test"},
          {"cargo clippy"},
          {"rustfmt.toml", "clippy.toml"}}},
        {"cargo workspace",
         {{"Cargo.toml", "[workspace.dependencies]\nserde = \"1\"\n"}, {"rustfmt.toml", ""}},
         {{"Rust", "Cargo Workspace"},
          {"rustc 1.80.0 (051478957 2024-07-21)"},
          {"cargo build"},
          {"cargo test"},
          {"cargo clippy"},
          {"rustfmt.toml"}}},
        {"node with test script only, eslint order, prettier",
         {{"package.json", R"({"name":"x","scripts":{"test":"jest"}})"},
          {"tsconfig.json", "{}"},
          {"eslint.config.js", ""},
          {".eslintrc.js", ""},
          {"prettier.config.js", ""}},
         {{"Node.js", "TypeScript"},
          {"Node v20.11.1", "npm 10.2.4"},
          {},
          {"npm test"},
          {},
          {"tsconfig.json", ".eslintrc.js", "prettier"}}},
        {"node scripts: only the keys count, a repeated key does not spoil it",
         {{"package.json", R"({"scripts":{"lint":"","build":"","lint":"x"}})"}, {".eslintrc.yaml", ""}},
         {{"Node.js"}, {"Node v20.11.1", "npm 10.2.4"}, {"npm run build"}, {}, {"npm run lint"}, {".eslintrc.yaml"}}},
        {"package.json is a folder",
         {{"package.json/", ""}},
         {{"Node.js"}, {"Node v20.11.1", "npm 10.2.4"}, {}, {}, {}, {}}},
        {"package.json not JSON",
         {{"package.json", "{\"scripts\": {\"build\": "}},
         {{"Node.js"}, {"Node v20.11.1", "npm 10.2.4"}, {}, {}, {}, {}}},
        {"package.json with a raw NUL after its object",
         {{"package.json", std::string(R"({"scripts":{"build":"b"}})") + std::string(1, '\0') + "x"}},
         {{"Node.js"}, {"Node v20.11.1", "npm 10.2.4"}, {}, {}, {}, {}}},
        {"tsconfig without package.json", {{"tsconfig.json", "{}"}, {".prettierrc", ""}}, {}},
        {"only setup.cfg",
         {{"setup.cfg", "[flake8]\n"}},
         {{"Python"}, {"Python 2.7.18"}, {}, {"pytest"}, {"flake8"}, {}}},
        {"pyproject with ruff and requirements",
         {{"pyproject.toml", "[tool.ruff]\nline-length = 100\n"}, {"requirements.txt", ""}, {".flake8", ""}},
         {{"Python"},
          {"Python 2.7.18"},
          {"pip install -e ."},
          {"pytest"},
          {"flake8", "ruff check"},
          {"pyproject.toml", "requirements.txt"}}},
        {"go directive on the third line",
         {{"go.mod", "module example.com/x\r\n\r\ngo 1.22\r\n go 1.1\n"}},
         {{"Go"}, {"Go 1.22"}, {"go build ./..."}, {"go test ./..."}, {"go vet ./..."}, {}}},
        {"go.mod not UTF-8",
         {{"go.mod", "module \xFF\ngo 1.22\n"}},
         {{"Go"}, {}, {"go build ./..."}, {"go test ./..."}, {"go vet ./..."}, {}}},
        {"makefile targets",
         {{"Makefile", "build: deps\n\tcc -o x x.c\n  lint:\nrebuild:\nbuild-all:\ntest :\n"}},
         {{}, {}, {"make build"}, {}, {"make lint"}, {"Makefile"}}},
        {"everything in step order",
         {{"Cargo.toml", ""},
          {"package.json", R"({"scripts":{"build":"b"}})"},
          {"requirements.txt", ""},
          {"go.mod", "go 1.21"},
          {"Makefile", "build:\ntest:\n"}},
         {{"Rust", "Node.js", "Python", "Go"},
          {"rustc 1.80.0 (051478957 2024-07-21)", "Node v20.11.1", "npm 10.2.4", "Python 2.7.18", "Go 1.21"},
          {"cargo build", "npm run build", "go build ./...", "make build"},
          {"cargo test", "pytest", "go test ./...", "make test"},
          {"cargo clippy", "go vet ./..."},
          {"requirements.txt", "Makefile"}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_files(dir, c.files);
        // Versions from node and npm get a name in front, as "Node v20.11.1", while rustc and
        // Python already print theirs. Go's version is taken from the go line in go.mod and is
        // left out when that file is not valid UTF-8.
        EXPECT_EQ(detect_project(dir.path().string(), tools.runner()), c.expected) << c.name;
    }
}

TEST(DetectProject, ProbesOnlyWhatTheMarkersCallFor)
{
    StubRunner none; // nothing installed
    TempDir dir;
    write_files(dir, {{"Cargo.toml", ""}, {"package.json", "{}"}, {"setup.py", ""}, {"go.mod", ""}, {"Makefile", ""}});
    auto info = detect_project(dir.path().string(), none.runner());
    EXPECT_TRUE(info.versions.empty());
    // Neither go nor make is asked, although both markers are present. python follows python3 here
    // because python3 could not start.
    EXPECT_EQ(*none.asked, (Strings{"rustc", "node", "npm", "python3", "python"}));

    StubRunner py3;
    py3.programs = {{"python3", printed("Python 3.11.2")}};
    TempDir p;
    p.write("requirements.txt", "");
    EXPECT_EQ(detect_project(p.path().string(), py3.runner()).versions, Strings{"Python 3.11.2"});
    EXPECT_EQ(*py3.asked, Strings{"python3"}); // python is tried only when python3 gives nothing

    StubRunner quiet;
    TempDir empty;
    // With no markers no program is started, so an ordinary folder costs no processes.
    detect_project(empty.path().string(), quiet.runner());
    EXPECT_TRUE(quiet.asked->empty());
}

TEST(ToolVersion, WhichOutputCounts)
{
    // stderr counts only when stdout is completely empty and the exit status is 0. A stdout of "
    // \n" is not empty, so it is chosen and trimmed to nothing, and the "v1" on stderr is not
    // used. A run without an exit status does not count as a success. In the last row the literals
    // are split so that the digit 1 is not read as part of the hex escape.
    struct Case {
        const char* name;
        std::optional<CommandOutput> result;
        std::optional<std::string> expected;
    } cases[] = {
        {"cannot start", std::nullopt, std::nullopt},
        {"stdout trimmed, inner lines kept", printed("\n  tool 1.0\nbuilt today \n"), "tool 1.0\nbuilt today"},
        {"stderr when stdout is empty and exit 0", printed("", 0, "Python 2.7.18\n"), "Python 2.7.18"},
        {"stdout of a failing run still counts", printed("tool 2.0", 3, "warning"), "tool 2.0"},
        {"failing run with only stderr", printed("", 1, "tool: error"), std::nullopt},
        {"killed by a signal, only stderr", CommandOutput{.err = "x"}, std::nullopt},
        {"blank stdout is chosen and gives nothing", printed(" \n", 0, "v1"), std::nullopt},
        {"timed out", CommandOutput{.exit_code = 0, .timed_out = true, .out = "v1"}, std::nullopt},
        {"invalid bytes replaced",
         printed("v\xFF"
                 "1"),
         "v\xEF\xBF\xBD"
         "1"},
    };
    for (const auto& c : cases) {
        std::vector<CommandRequest> seen;
        CommandRunner run = [&](const CommandRequest& req) {
            seen.push_back(req);
            return c.result;
        };
        EXPECT_EQ(tool_version("tool", run), c.expected) << c.name;
        // One run per question: a failure is not tried again.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].args, Strings{"--version"});
        // No working folder is requested, so the probe is not tied to the project being examined.
        EXPECT_TRUE(seen[0].cwd.empty());
        EXPECT_EQ(seen[0].time_limit, std::chrono::milliseconds(30000));
    }
}

TEST(HasMakeTarget, Lines)
{
    // Leading blanks are skipped, and the colon must follow the name directly: "  \tbuild:all"
    // matches, "build : deps" does not. What comes after the colon does not matter.
    struct Case {
        const char* text;
        const char* target;
        bool expected;
    } cases[] = {
        {"build:\n", "build", true},    {"build: deps\n", "build", true},    {"  \tbuild:all\r\n", "build", true},
        {"rebuild:\n", "build", false}, {"build-all:\n", "build", false},    {"build : deps\n", "build", false},
        {"build\n", "build", false},    {"all:\n\ttest: x\n", "test", true}, {"", "test", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_make_target(c.text, c.target), c.expected) << c.text << " / " << c.target;
}

TEST(DetectProject, VersionProbesThroughTheRealProcessLayer)
{
    TempDir bin, dir;
    // The mode is set explicitly because a script has to be executable before it can be started by
    // name.
    auto script = [&](const std::string& name, const std::string& body) {
        auto p = bin.write(name, "#!/bin/sh\n" + body + "\n");
        ::chmod(p.c_str(), 0755);
    };
    script("rustc", "echo 'rustc 1.79.0 (stub)'");
    script("node", "echo v18.19.0");
    // Failing with only stderr gives no version, and the probes after it must still go ahead.
    script("npm", "echo 'npm: broken' >&2; exit 1");
    script("python3", "echo 'Python 3.11.2' >&2");
    // If python were asked, this line would turn up among the versions and break the comparison
    // below.
    script("python", "echo 'python must not be asked'");
    write_files(dir, {{"Cargo.toml", ""}, {"package.json", "{}"}, {"pyproject.toml", ""}});

    // The scripts can do without the usual folders: they name /bin/sh by its full path and use
    // only commands built into the shell.
    ScopedEnv path("PATH", bin.path().string());
    auto info = detect_project(dir.path().string(), system_command_runner());
    EXPECT_EQ(info.versions, (Strings{"rustc 1.79.0 (stub)", "Node v18.19.0", "Python 3.11.2"}));

    // A folder that does not exist leaves nothing to find, so even the stub rustc cannot start.
    ScopedEnv nothing("PATH", (bin / "none").string());
    EXPECT_EQ(tool_version("rustc", system_command_runner()), std::nullopt);
}

namespace {

namespace fs = std::filesystem;

// Runs `work` on a thread of its own; true when it ends within `limit`. A run still
// going then is released by opening each FIFO for writing (a reader stuck on one sees
// its end) until it ends, and counts as a failure.
bool finishes_within(std::chrono::seconds limit, const std::vector<fs::path>& fifos, std::function<void()> work)
{
    // The future's destructor waits for the thread, so simply returning false with the work still
    // blocked would hang the test. This is why the loop below has to set it free first.
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(limit) == std::future_status::ready)
        return true;
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // O_NONBLOCK makes the open fail at once when nobody is reading, where a plain open would
        // block this thread as well. The loop repeats because the work may get stuck again on
        // another FIFO or on a second read.
        for (const auto& fifo : fifos)
            if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close(fd);
    }
    // The work has ended by now, so the caller's variables that it captured are no longer in use.
    return false;
}

// "build:" first, "test:" only past the read cap, and a three-byte character across it.
std::string makefile_past_the_cap()
{
    std::string text = "build:\n";
    // Padding stops one byte short of the cap, so the next character's first byte is the last one
    // read and its other two fall outside. The cut-off text then ends in a broken character, which
    // must not cost the "build" target before it.
    text.append(marker_read_cap - 1 - text.size(), '#');
    text += "\xE4\xB8\xAD\ntest:\n"; // 中 begins one byte before the cap
    text.append(std::size_t{1} << 20, '#');
    return text;
}

} // namespace

TEST(DetectProject, PlantedMarkersArePresentButNeverReadThroughALinkOrWhole)
{
    StubRunner none;
    TempDir outside;
    // The target holds both rules, so following the link would show up as make commands in the
    // result.
    auto elsewhere = outside.write("Makefile", "build:\ntest:\n");
    struct Case {
        const char* name;
        // Returns void because ASSERT_EQ can only be used in such a function.
        std::function<void(const TempDir&)> plant;
        std::vector<std::string> build_commands;
        std::vector<std::string> test_commands;
    } cases[] =
        {
            {"FIFO", [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "Makefile").c_str(), 0600), 0); }, {}, {}},
            {"link to /dev/zero", [](const TempDir& d) { fs::create_symlink("/dev/zero", d / "Makefile"); }, {}, {}},
            {"link to a regular file elsewhere",
             [&](const TempDir& d) { fs::create_symlink(elsewhere, d / "Makefile"); },
             {},
             {}},
            {"link to a regular file inside",
             [](const TempDir& d) {
        d.write("build/Makefile.real", "build:\ntest:\n");
        fs::create_symlink("build/Makefile.real", d / "Makefile");
             },
             {},
             {}},
            {"2 MiB regular file, read up to the cap",
             [](const TempDir& d) {
        d.write("Makefile", makefile_past_the_cap());
             },
             {"make build"},
             {}},
      {"regular file", [](const TempDir& d) { d.write("Makefile", "build:\ntest:\n"); }, {"make build"}, {"make test"}},
      };
    for (const auto& c : cases) {
        TempDir dir;
        c.plant(dir);
        // Declared out here because the work fills them in on another thread; they are read only
        // after finishes_within has returned, when that thread is done.
        ProjectInfo info;
        std::vector<std::string> labels;
        // The Makefile is named as the FIFO to release in every case, but it is opened only if the
        // work overruns its limit.
        ASSERT_TRUE(finishes_within(std::chrono::seconds(20), {dir / "Makefile"}, [&] {
            info = detect_project(dir.path().string(), none.runner());
            labels = project_type_labels(dir.path().string());
        })) << c.name;
        // Being present is enough for the label and the config entry, whatever the file is. Only
        // the commands need its content, so they are empty for the FIFO and for every link, even
        // one that stays inside the project.
        EXPECT_EQ(labels, Strings{"C/C++ (Make)"}) << c.name;
        EXPECT_EQ(info.config_files, Strings{"Makefile"}) << c.name;
        EXPECT_EQ(info.build_commands, c.build_commands) << c.name;
        EXPECT_EQ(info.test_commands, c.test_commands) << c.name;
    }
}

TEST(WorkspaceContextBuilder, PromptBuildFinishesWithPlantedMarkers)
{
    TempDir home, work;
    ASSERT_EQ(::mkfifo((work / "package.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((work / ".tavrinrules").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", work / "Makefile");
    fs::create_symlink("/dev/urandom", work / "go.mod");
    // The workspace header stands at the very start, so it is found although the file is more than
    // 2 MiB long.
    work.write("Cargo.toml", "[workspace]\n" + std::string(std::size_t{2} << 20, '#'));
    // No helper can start, so the prompt has to be built from the files alone.
    CommandRunner nothing = [](const CommandRequest&) -> std::optional<CommandOutput> { return std::nullopt; };
    std::string prompt;
    ASSERT_TRUE(finishes_within(std::chrono::seconds(20), {work / "package.json", work / ".tavrinrules"}, [&] {
        prompt = build_workspace_context(work.path().string(), std::vector<tavrin::tools::ToolDefinition>{},
                                         WorkspaceEnvironment{nothing, home.path().string()});
    }));
    // The linked go.mod and the FIFO package.json still add their types. The Makefile adds none
    // here and appears only under the configs.
    EXPECT_NE(prompt.find("- Project type: Rust, Cargo Workspace, Node.js, Go\n"), std::string::npos)
        << prompt.substr(0, 1200);
    EXPECT_NE(prompt.find("- Configs: Makefile\n"), std::string::npos);
    // A rules file that is a FIFO is passed over entirely, so not even the section's heading is
    // written.
    EXPECT_EQ(prompt.find("## Project Rules"), std::string::npos);
}
