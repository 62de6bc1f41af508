/*
 * Records panics, uncaught exceptions and fatal signals on standard error and in a crash file
 * beside the configuration. There are two paths: the ordinary one formats with strings and fmt,
 * while the signal handler works only from static buffers and numbers prepared at installation.
 * Both hand their finished record to append_bytes, which creates the folder and appends. Failures
 * to write the file are dropped silently.
 */
#include "process_setup/crash_log.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/paths.hpp"
#include "process_setup/texts.hpp"

namespace tavrin::process_setup {

namespace {

// A fixed tag: readers of crash.log match it, so it does not follow the version.
constexpr const char version_tag[] = "v0.1.0";

// Only async-signal-safe calls from here to the end of this namespace's helpers: the
// signal handler uses them too.

// Creates `dir` and its missing parents 0700. `dir` is a NUL-terminated absolute or
// relative path that this function may change temporarily.
bool make_dirs(char* dir)
{
    const size_t n = std::strlen(dir);
    // Starting at 1 keeps the root "/" from being cut to an empty string, and going up to n
    // includes the last folder. For "/a/b" this makes "/a", then "/a/b".
    for (size_t i = 1; i <= n; ++i) {
        if (dir[i] != '/' && dir[i] != '\0')
            continue;
        const char saved = dir[i];
        dir[i] = '\0';
        const int rc = ::mkdir(dir, 0700);
        const int err = errno;
        dir[i] = saved;
        if (rc != 0 && err != EEXIST)
            return false;
    }
    // EEXIST is also what mkdir gives for a plain file of that name, so the final path is checked
    // to be a folder.
    struct stat st {};
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

void append_bytes(char* dir, const char* file, const char* data, size_t size)
{
    if (dir[0] == '\0' || !make_dirs(dir))
        return;
    // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail
    // if the file itself is a symbolic link. The mode applies only when the file is created.
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    // A write may take only part of the data, so the loop goes on from where it stopped; an
    // interrupted one is repeated.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    ::close(fd);
}

// --- the signal path: prepared at installation, nothing allocated later ---

char signal_dir[4096];
char signal_file[4096];
// Taken in advance because localtime_r is not async-signal-safe. A later clock change, such as
// summer time, is not followed by signal records.
long signal_tz_offset = 0; // seconds east of UTC at installation

// Text assembled on the handler's stack; whatever does not fit is cut off.
struct Buffer {
    char data[1024];
    size_t size = 0;
    void put(const char* s)
    {
        while (*s && size < sizeof data)
            data[size++] = *s++;
    }
    // For values of zero or more. Digits are collected lowest first, padded with zeros, then
    // copied backwards: 7 with width 2 is stored as "70" and comes out as "07".
    void put_number(long value, int width)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && n < 20);
        while (n < width)
            digits[n++] = '0';
        while (n > 0 && size < sizeof data)
            data[size++] = digits[--n];
    }
};

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civil_from_days(long z, long& y, long& m, long& d)
{
    // Counts from 1 March of year 0, so a leap day falls at the end of its year. Day 0 becomes
    // 719468: era 4, year of era 369, day of year 306, month index 10, which gives day 1 of month
    // 1, and the last step moves 1969 on to 1970.
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
}

const char* signal_name(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void on_fatal_signal(int sig)
{
    const int saved_errno = errno;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long local = static_cast<long>(now.tv_sec) + signal_tz_offset;
    long days = local / 86400, secs = local % 86400;
    // Division truncates towards zero, so a time before 1970 leaves a negative remainder: -1
    // becomes second 86399 of day -1.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    long y = 0, m = 0, d = 0;
    civil_from_days(days, y, m, d);

    Buffer description;
    description.put("panicked at ?:\n");
    description.put(signal_name(sig));
    description.put("\n");
    (void)!::write(STDERR_FILENO, description.data, description.size);

    Buffer record;
    record.put("[");
    record.put_number(y, 4);
    record.put("-");
    record.put_number(m, 2);
    record.put("-");
    record.put_number(d, 2);
    record.put(" ");
    record.put_number(secs / 3600, 2);
    record.put(":");
    record.put_number(secs / 60 % 60, 2);
    record.put(":");
    record.put_number(secs % 60, 2);
    record.put("] ");
    record.put(version_tag);
    record.put(" panicked at ?:\n");
    record.put(signal_name(sig));
    record.put(" @ ?\n");
    append_bytes(signal_dir, signal_file, record.data, record.size);

    errno = saved_errno;
    // SA_RESETHAND put the default action back: the signal ends the process as it would have.
    ::raise(sig);
}

void copy_path(char (&out)[4096], const std::string& text)
{
    // The terminating NUL needs room too, so 4095 characters is the longest path kept. A longer
    // one becomes empty, and then append_bytes writes nothing.
    if (text.size() >= sizeof out) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
}

void prepare_signal_path()
{
    const std::filesystem::path file = crash_log_path();
    copy_path(signal_dir, file.has_parent_path() ? file.parent_path().string() : std::string());
    copy_path(signal_file, file.string());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local))
        signal_tz_offset = local.tm_gmtoff;
}

void install_signal_handlers()
{
    // A stack of its own, so an overflow of the main thread's stack still gets its record.
    static char alternate[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alternate;
    ss.ss_size = sizeof alternate;
    ::sigaltstack(&ss, nullptr);

    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    // SA_NODEFER leaves the signal unblocked inside its handler. As the default action is already
    // back by then, the raise at the handler's end takes effect at once, and a second fault of the
    // same kind while recording ends the process instead of re-entering.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(sig, &action, nullptr);
}

[[noreturn]] void on_terminate()
{
    std::string text;
    bool has_text = false;
    // Terminate can also be called with no exception in flight; that case, like a thrown object
    // not derived from std::exception, is reported without a text.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            text = e.what();
            has_text = true;
        } catch (...) {
        }
    }
    report_panic({has_text ? std::optional<std::string_view>(text) : std::nullopt, std::nullopt});
    // _Exit flushes no streams, hence the explicit flush. It also runs no exit handlers and raises
    // no SIGABRT, so the signal handler does not add a second record.
    std::fflush(stdout);
    std::_Exit(panic_exit_code);
}

} // namespace

std::string crash_record(const std::tm& local, const PanicInfo& info)
{
    char stamp[32];
    // When strftime returns 0 the array's contents are unspecified, so the stamp is made empty.
    if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) == 0)
        stamp[0] = '\0';
    return fmt::format("[{}] {} {} @ {}\n", stamp, version_tag, panic_description(info),
                       panic_location_text(info.location));
}

std::filesystem::path crash_log_path()
{
    return config::config_path().parent_path() / texts::crash_file;
}

void append_crash_record(const std::filesystem::path& file, const PanicInfo& info)
{
    if (!file.has_parent_path())
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local))
        return;
    const std::string record = crash_record(local, info);
    // A copy of its own, because make_dirs cuts the path in place while it works.
    std::string dir = file.parent_path().string();
    append_bytes(dir.data(), file.c_str(), record.data(), record.size());
}

void write_crash_log(const PanicInfo& info)
{
    // Standard error comes first, so the message is out even when there is no folder for the file.
    const std::string description = panic_description(info) + "\n";
    std::fwrite(description.data(), 1, description.size(), stderr);
    std::fflush(stderr);
    const std::filesystem::path config = config::config_path();
    if (!config.has_parent_path())
        return;
    append_crash_record(config.parent_path() / texts::crash_file, info);
}

// The paths and the time offset must be ready before the handlers go in, since a signal may arrive
// straight after. Call it on the main thread: an alternate signal stack belongs to the thread that
// sets it.
void install_crash_hook()
{
    set_panic_recorder(&write_crash_log);
    std::set_terminate(&on_terminate);
    prepare_signal_path();
    install_signal_handlers();
}

} // namespace tavrin::process_setup
