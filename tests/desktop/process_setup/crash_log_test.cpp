/*
 * Checks crash records at three levels: the text built from a time and a failure, the appending of
 * that text to a file, and the installed hook that does so when a program fails. The file tests
 * work in a temporary folder, reached directly or through TAVRIN_CONFIG_DIR. The hook tests fork a
 * child that sets the variable, installs the hook and fails on a thread of its own; the parent
 * then judges the wait status and reads the log the child left.
 */
#include <csignal>
#include <ctime>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "process_setup/crash_log.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::process_setup {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;

// std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
std::tm at(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(CrashRecord, Forms)
{
    const PanicLocation here{"a\\b.x", 10, 5};
    struct Case {
        const char* name;
        PanicInfo info;
        std::string expected;
    };
    // With a text the record has two lines, the first ending in a colon; without one it is a
    // single line. The place stands in both parts, and "?" replaces a missing one. Line feeds
    // inside the text are kept, so a record can span more lines.
    const Case cases[] = {
        {"text payload: two lines",
         {"boom", here},
         "[2026-12-14 09:30:00] v0.1.0 panicked at a\\b.x:10:5:\nboom @ a\\b.x:10:5\n"},
        {"other payload: one line",
         {std::nullopt, here},
         "[2026-12-14 09:30:00] v0.1.0 panicked at a\\b.x:10:5 @ a\\b.x:10:5\n"},
        {"no location", {"SIGSEGV", std::nullopt}, "[2026-12-14 09:30:00] v0.1.0 panicked at ?:\nSIGSEGV @ ?\n"},
        {"neither", {std::nullopt, std::nullopt}, "[2026-12-14 09:30:00] v0.1.0 panicked at ? @ ?\n"},
        {"text with its own line feeds",
         {"a\nb", here},
         "[2026-12-14 09:30:00] v0.1.0 panicked at a\\b.x:10:5:\na\nb @ a\\b.x:10:5\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crash_record(at(2026, 12, 14, 9, 30, 0), c.info), c.expected) << c.name;
}

TEST(CrashLog, AppendsRecordsInOrderAndCreatesTheFolderPrivate)
{
    TempDir dir;
    const auto folder = dir / "new/config";
    ScopedEnv config("TAVRIN_CONFIG_DIR", folder.string());
    write_crash_log({"first", PanicLocation{"f.cpp", 1, 2}});
    write_crash_log({std::nullopt, PanicLocation{"g.cpp", 3, 4}});

    const auto file = folder / "crash.log";
    ASSERT_EQ(file, crash_log_path());
    EXPECT_EQ(testing::mode_of(folder), 0700u);
    // The parent folder did not exist either, so each level made on the way must be private, not
    // just the last.
    EXPECT_EQ(testing::mode_of(dir / "new"), 0700u);
    EXPECT_EQ(testing::mode_of(file), 0600u);
    const std::string text = read_text(file);
    const auto first = text.find("] v0.1.0 panicked at f.cpp:1:2:\nfirst @ f.cpp:1:2\n");
    const auto second = text.find("] v0.1.0 panicked at g.cpp:3:4 @ g.cpp:3:4\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_EQ(text[0], '[');
    // Two line feeds from the record with a text and one from the record without.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST(CrashLog, KeepsWhatTheFileHeld)
{
    TempDir dir;
    const auto file = dir.write("crash.log", "older record\n");
    append_crash_record(file, {"x", PanicLocation{"f", 1, 1}});
    // The new record's bracket follows the old line feed directly: nothing is cut off and no
    // separator is added.
    EXPECT_TRUE(read_text(file).starts_with("older record\n["));
}

TEST(CrashLog, StampIsLocalTime)
{
    TempDir dir;
    // Five hours east of universal time (POSIX writes the offset with the other sign).
    ScopedEnv tz("TZ", "XYZ-5");
    ::tzset();
    const std::time_t before = std::time(nullptr);
    append_crash_record(dir / "crash.log", {"t", std::nullopt});
    ::tzset();
    const std::string text = read_text(dir / "crash.log");
    std::tm stamp{};
    ASSERT_NE(::strptime(text.c_str(), "[%Y-%m-%d %H:%M:%S]", &stamp), nullptr) << text;
    // timegm reads the local clock time as if it were universal time, so the result lies ahead of
    // the real moment by the zone's offset, 5 * 3600 = 18000 seconds. The tolerance of 2 covers
    // the time that passes between the two clock readings.
    const std::time_t as_utc = ::timegm(&stamp);
    EXPECT_NEAR(static_cast<double>(as_utc - before), 5 * 3600.0, 2.0) << text;
}

TEST(CrashLog, FolderThatTakesNoFileWritesNothing)
{
    TempDir dir;
    const auto blocker = dir.write("file", "x");
    // Below a regular file no folder can be made; /proc takes no new file, even from root.
    for (const auto& file : {blocker / "sub" / "crash.log", std::filesystem::path("/proc/self/crash.log")}) {
        append_crash_record(file, {"x", std::nullopt});
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
    EXPECT_EQ(read_text(blocker), "x");
}

// Runs `body` in a child that installed the hook; its wait status.
template<class F>
int in_child(const std::filesystem::path& config_dir, F body)
{
    // The environment, the redirected stderr and the hook change only in the child, so the test
    // process and later tests keep their own.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TAVRIN_CONFIG_DIR", config_dir.c_str(), 1);
        // Keep the child's own stderr out of the test's output.
        std::freopen("/dev/null", "w", stderr);
        // Installed after the variable and stderr are set, so that both already hold whenever the
        // hook looks at them.
        install_crash_hook();
        // On a thread of its own: nothing of the test's frames may catch what escapes.
        std::thread(body).join();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit code 0 means that the body returned: only then does the child reach _exit, which also
    // skips the exit handlers inherited from the test program.
    return status;
}

TEST(CrashHook, EndsAndRecordsEachKindOfFailure)
{
    struct Case {
        const char* name;
        void (*body)();
        int exit_code; // -1: ended by the signal below
        int signal;
        // Only the part after the time stamp, which differs from run to run; the panic case also
        // leaves out its place.
        const char* record_tail;
    };
    // Exceptions and panics end with exit code 101. A signal must still end the process as that
    // same signal after it was recorded, so that the parent sees the true cause.
    const Case cases[] = {
        {"uncaught exception", [] { throw std::runtime_error("escaped"); }, 101, 0,
         " v0.1.0 panicked at ?:\nescaped @ ?\n"},
        {"uncaught non-standard exception", [] { throw 42; }, 101, 0, " v0.1.0 panicked at ? @ ?\n"},
        {"panic", [] { panic("broken invariant"); }, 101, 0, ":\nbroken invariant @ "},
        {"segmentation fault", [] { ::raise(SIGSEGV); }, -1, SIGSEGV, " v0.1.0 panicked at ?:\nSIGSEGV @ ?\n"},
        {"abort", [] { std::abort(); }, -1, SIGABRT, " v0.1.0 panicked at ?:\nSIGABRT @ ?\n"},
        {"floating point", [] { ::raise(SIGFPE); }, -1, SIGFPE, " v0.1.0 panicked at ?:\nSIGFPE @ ?\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const int status = in_child(dir / "cfg", c.body);
        if (c.exit_code >= 0) {
            ASSERT_TRUE(WIFEXITED(status)) << c.name;
            EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.name;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
            EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
        }
        const std::string text = read_text(dir / "cfg" / "crash.log");
        EXPECT_NE(text.find(c.record_tail), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find('['), 0u) << c.name;
        // The first and the last bracket are the same one, and no failure text here holds another,
        // so the log has exactly one record.
        EXPECT_EQ(text.rfind('['), 0u) << c.name << ": one record";
    }
}

// The line of the panic call below.
constexpr int panic_line = __LINE__ + 3;
void panic_here()
{
    panic("here");
}

TEST(CrashHook, PanicRecordNamesTheCallersPlace)
{
    TempDir dir;
    in_child(dir / "cfg", panic_here);
    const std::string text = read_text(dir / "cfg" / "crash.log");
    // panic_line is counted from the line of its own definition, so a line added between that and
    // the panic call makes this search fail. Folders before the file name and the column after the
    // line are left open.
    const std::string place = fmt::format("crash_log_test.cpp:{}:", panic_line);
    // "panicked at FILE:LINE:COLUMN:\nhere @ FILE:LINE:COLUMN\n", the same place twice.
    const auto first = text.find(place), second = text.rfind(place);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_LT(first, second) << text;
    EXPECT_NE(text.find(":\nhere @ "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n"));
}

TEST(CrashHook, CaughtFailureIsRecordedAndWorkGoesOn)
{
    TempDir dir;
    const int status = in_child(dir / "cfg", [] {
        try {
            throw std::logic_error("inside a task");
        } catch (...) {
            report_caught_exception();
        }
    });
    ASSERT_TRUE(WIFEXITED(status));
    // Reporting does not end the process: the thread returns and the child exits normally, unlike
    // with the same exception left uncaught.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = read_text(dir / "cfg" / "crash.log");
    EXPECT_NE(text.find(":\ninside a task @ "), std::string::npos) << text;
    // A caught exception is recorded with a place in this file, where an uncaught one has only
    // "?".
    EXPECT_NE(text.find("crash_log_test.cpp:"), std::string::npos) << text;
}

} // namespace
} // namespace tavrin::process_setup
