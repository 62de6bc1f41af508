/*
 * Searches text with rg, then grep, then a walk inside the process, and checks the programs'
 * directory results against the files themselves. search_code opens the target and lends its
 * descriptor to the stages through a SearchRoot; std::nullopt from a program stage passes the
 * search on. For a directory, found_lines sends the output through under_root, where InsideLines
 * reopens each named file below that descriptor and confirms the line. What remains is repaired to
 * valid UTF-8 and cut to the line limit. The programs read the pattern as a regular expression,
 * the walk as plain text.
 */
#include "tools/search/search.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "process/capture.hpp"
#include "tools/files/beneath.hpp"
#include "tools/files/file_io.hpp"
#include "tools/files/paths.hpp"
#include "tools/registry/args.hpp"
#include "tools/registry/arms.hpp"
#include "tools/search/tree_walk.hpp"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

// Counted for each program, so a call can spend about 60 seconds on rg and grep before it falls
// back to the walk.
constexpr auto k_program_bound = std::chrono::seconds(30);
constexpr const char* k_no_matches = "No matches found.";
constexpr const char* k_lines_truncated = "{}\n... truncated at {} lines ({} total)";
constexpr const char* k_matches_truncated = "... truncated at {} matches";

constexpr std::array<std::string_view, 34> k_source_extensions = {"rs",   "py",   "js",    "ts",  "tsx",    "jsx",
                                                                  "go",   "java", "c",     "cpp", "h",      "hpp",
                                                                  "rb",   "php",  "swift", "kt",  "scala",  "sh",
                                                                  "bash", "toml", "yaml",  "yml", "json",   "md",
                                                                  "txt",  "css",  "html",  "vue", "svelte", "sql",
                                                                  "env",  "cfg",  "ini",   "csv"};

// These apply to the walk alone; the programs get no such list.
constexpr std::array<std::string_view, 3> k_skipped_names = {"node_modules", "target", "__pycache__"};

struct ProgramAnswer {
    int status;
    std::string out;
};

// Starts a searcher on the open descriptor, as standard input for a file or as working directory
// for a folder. A result means the program ran to its end; its status may still be non-zero and is
// left to the caller.
std::optional<ProgramAnswer> run_searcher(std::string program, std::vector<std::string> args, const SearchRoot& root,
                                          std::string_view null_flag)
{
    process::Command c;
    c.program = std::move(program);
    c.args = std::move(args);
    // The flag goes in front because everything after "--" is taken as pattern or path. A single
    // file is read from standard input and its lines carry no name to end.
    if (!root.is_file) // the names end in NUL, so a line's name is known whatever it holds
        c.args.insert(c.args.begin(), std::string(null_flag));
    c.args.push_back(root.is_file ? "-" : ".");
    if (root.is_file) {
        // The searcher before may have read it to the end.
        if (::lseek(root.fd, 0, SEEK_SET) != 0)
            return std::nullopt;
        c.stdin_fd = root.fd;
    } else {
        c.cwd_fd = root.fd;
    }
    process::RunOptions options;
    options.timeout = k_program_bound;
    auto r = process::run(std::move(c), options);
    if (!r)
        return std::nullopt; // not installed, not startable, or over its bound
    return ProgramAnswer{r->status.as_code(), std::move(r->out)};
}

constexpr std::string_view k_utf8_mark = "\xef\xbb\xbf";

// Reads one file below the search folder, opened with no link followed on the way, line
// by line in rising order: the searchers walk below their start by names, so a folder
// swapped for a link while they walk can make them print a file outside. A printed line
// is kept only when the file that is really there holds it. Byte-order marks are read
// as the searchers read them: UTF-8's is dropped, UTF-16 is decoded.
class InsideLines {
public:
    explicit InsideLines(int root_fd) : m_root(root_fd) {}

    bool holds(std::string_view path, size_t number, std::string_view text)
    {
        // Lines are read forwards only. Asking for 5 and then 9 of one file reads four more lines;
        // asking for 9 and then 3 opens it again and counts from the start.
        if (path != m_path || number <= m_number)
            open(path);
        // Decoded UTF-16 text lies wholly in the buffer with its descriptor closed, so an invalid
        // descriptor alone does not mean failure.
        if (!m_fd.valid() && !m_decoded)
            return false;
        while (m_number < number) {
            if (!next_line())
                return false;
        }
        // Both sides are raw bytes without the line feed; a carriage return before it stays part
        // of the line on both.
        if (m_line == text)
            return true;
        // grep prints the mark rg drops.
        return number == 1 && m_marked && text.starts_with(k_utf8_mark) && text.substr(k_utf8_mark.size()) == m_line;
    }

private:
    // Resets the state, then goes down one component at a time from the root's descriptor: for
    // "./a/b.cpp" it opens "a" as a directory and "b.cpp" inside it. On failure m_fd stays
    // invalid, which holds() answers with false.
    void open(std::string_view path)
    {
        // Set before anything can fail, so further lines of a file that could not be opened are
        // refused without another attempt.
        m_path = std::string(path);
        m_fd = UniqueFd();
        m_buffer.clear();
        m_pos = 0;
        m_number = 0;
        m_end = false;
        m_decoded = false;
        m_marked = false;
        std::string_view rest = path;
        if (rest.starts_with("./"))
            rest.remove_prefix(2);
        // A duplicate, because the loop closes each directory as it moves on and the root's own
        // descriptor belongs to the caller.
        UniqueFd dir(::fcntl(m_root, F_DUPFD_CLOEXEC, 0));
        while (dir.valid()) {
            auto slash = rest.find('/');
            std::string part(rest.substr(0, slash));
            // An empty part comes from a leading, doubled or trailing slash. Refusing it and ".."
            // keeps the descent going downwards only.
            if (part.empty() || part == "..")
                return;
            if (slash == std::string_view::npos) {
                // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file test
                // then turns away.
                UniqueFd file(::openat(dir.get(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                struct stat st {};
                if (file.valid() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode))
                    m_fd = std::move(file);
                break;
            }
            // The next directory is opened relative to the present one before the assignment
            // closes that one. A link fails under O_NOFOLLOW, leaves dir invalid and ends the
            // loop.
            dir = UniqueFd(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            rest.remove_prefix(slash + 1);
        }
        if (!m_fd.valid())
            return;
        fill();
        std::string_view head(m_buffer);
        // head is a view into m_buffer, so both tests are settled here, before the append below
        // can move the bytes.
        bool le = head.starts_with("\xff\xfe"), be = head.starts_with("\xfe\xff");
        if (le || be) {
            auto rest_bytes = read_all(m_fd.get());
            if (!rest_bytes)
                return;
            m_buffer += *rest_bytes;
            std::u16string units;
            // Starts behind the two-byte mark and drops an odd last byte. The bytes 41 00 give
            // 0x0041 when little-endian, and 00 41 give the same when big-endian.
            for (size_t i = 2; i + 1 < m_buffer.size(); i += 2) {
                auto a = static_cast<unsigned char>(m_buffer[i]), b = static_cast<unsigned char>(m_buffer[i + 1]);
                units.push_back(static_cast<char16_t>(le ? (b << 8 | a) : (a << 8 | b)));
            }
            m_buffer = utf8::from_utf16(units);
            m_fd = UniqueFd();
            m_decoded = true;
            // Keeps fill() from reading the descriptor just closed; next_line() then works from
            // the buffer alone.
            m_end = true;
        } else if (head.starts_with(k_utf8_mark)) {
            m_pos = k_utf8_mark.size();
            m_marked = true;
        }
    }

    // Reads more into the buffer; false at the end of the file.
    bool fill()
    {
        if (m_end)
            return false;
        // Drops the lines already handed out, so the buffer holds little more than the unread part
        // and one chunk. Positions kept by a caller shift down by the old m_pos.
        if (m_pos > 0) {
            m_buffer.erase(0, m_pos);
            m_pos = 0;
        }
        char chunk[65536];
        ssize_t n;
        do
            n = ::read(m_fd.get(), chunk, sizeof chunk);
        while (n < 0 && errno == EINTR);
        // A read error counts as the end of the file, so lines beyond it are not confirmed.
        if (n <= 0) {
            m_end = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    // Moves the next line into m_line without its line feed and counts it. The buffer grows until
    // it holds a whole line, however long that line is.
    bool next_line()
    {
        size_t from = m_pos;
        for (;;) {
            auto lf = m_buffer.find('\n', from);
            if (lf != std::string::npos) {
                m_line.assign(m_buffer, m_pos, lf - m_pos);
                m_pos = lf + 1;
                ++m_number;
                return true;
            }
            // Remembers how much has no line feed, to avoid scanning it again. With m_pos 10 and
            // 16 bytes buffered this is 6; after fill() the search goes on at index 6, the first
            // new byte.
            size_t scanned = m_buffer.size() - m_pos;
            if (!fill()) {
                // A last line without a line feed still counts, but a file ending in one yields no
                // extra empty line. m_pos is read afresh since fill() may have reset it even when
                // returning false.
                if (m_pos >= m_buffer.size())
                    return false;
                m_line.assign(m_buffer, m_pos);
                m_pos = m_buffer.size();
                ++m_number;
                return true;
            }
            from = m_pos + scanned; // fill() moved the unread part to the front
        }
    }

    // Borrowed: the caller keeps it open for as long as this object is in use.
    int m_root;
    std::string m_path;
    UniqueFd m_fd;
    std::string m_buffer;
    size_t m_pos = 0;
    size_t m_number = 0; // the line last read into m_line
    std::string m_line;
    bool m_end = false;
    bool m_decoded = false;
    bool m_marked = false; // a UTF-8 byte-order mark was skipped
};

// The searchers name what they found under "." as "./NAME" followed by a NUL; the lines
// name the search directory instead, as when it is passed by name, and a found line is
// kept only when the file inside holds it.
std::string under_root(std::string out, const SearchRoot& root)
{
    if (root.is_file)
        return out;
    const std::string prefix = root.path.string() + "/";
    // One reader serves the whole output, so successive matches in one file are checked in a
    // single pass over it.
    InsideLines inside(root.fd);
    std::string shown;
    shown.reserve(out.size());
    size_t start = 0;
    while (start < out.size()) {
        size_t lf = out.find('\n', start);
        size_t end = lf == std::string::npos ? out.size() : lf + 1;
        std::string_view line(out.data() + start, end - start);
        start = end;
        auto nul = line.find('\0');
        // A match looks like "./src/a.cpp", NUL, "12:int x;". With root /w it is shown as
        // "/w/src/a.cpp:12:int x;", the NUL replaced by a colon.
        if (nul != std::string_view::npos) {
            std::string_view name = line.substr(0, nul);
            std::string_view found = line.substr(nul + 1);
            auto colon = found.find(':');
            size_t number = 0;
            // The whole part before the colon must be a number that fits size_t; "12x:" or an
            // overflow drops the line. The std::min keeps the end pointer within the text when
            // there is no colon.
            auto [ptr, ec] = std::from_chars(found.data(), found.data() + std::min(colon, found.size()), number);
            if (colon == std::string_view::npos || ec != std::errc() || ptr != found.data() + colon)
                continue;
            std::string_view text = found.substr(colon + 1);
            if (text.ends_with('\n'))
                text.remove_suffix(1);
            if (!inside.holds(name, number, text))
                continue;
            if (name.starts_with("./")) {
                shown += prefix;
                name.remove_prefix(2);
            }
            shown.append(name);
            shown += ':';
            shown.append(found);
            continue;
        }
        // Lines without a NUL are messages such as "grep: ./x.bin: binary file matches", with no
        // line text to compare. Only the "./" gives way to the root, so "grep: " stays in front.
        for (std::string_view lead : {std::string_view("./"), std::string_view("grep: ./")}) {
            if (line.starts_with(lead)) {
                shown.append(lead.substr(0, lead.size() - 2));
                shown += prefix;
                line.remove_prefix(lead.size());
                break;
            }
        }
        shown.append(line);
    }
    return shown;
}

std::string found_lines(std::string out, const SearchRoot& root)
{
    auto shown = under_root(std::move(out), root);
    if (shown.empty())
        return k_no_matches; // every line named a file that is not there
    // The repair to UTF-8 comes after the check, which compares raw bytes and would reject a line
    // whose bytes had been replaced. Cutting last makes the total count only the lines kept.
    return truncate_search_output(utf8::lossy(shown));
}

// The last dot decides, and case matters: "a.test.ts" passes as "ts", "A.TS" does not. A dot in
// first place does not start an extension.
bool has_source_extension(const std::string& name)
{
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string_view ext = std::string_view(name).substr(dot + 1);
    for (auto e : k_source_extensions)
        if (ext == e)
            return true;
    return false;
}

} // namespace

// Returns short text untouched, with any final line feed. Beyond the limit the kept lines are
// joined again and followed by a note with the full count.
std::string truncate_search_output(std::string_view text)
{
    auto lines = split_lines(text);
    if (lines.size() <= search_line_limit)
        return std::string(text);
    std::string head;
    for (size_t i = 0; i < search_line_limit; ++i) {
        if (i)
            head += '\n';
        head += lines[i];
    }
    return fmt::format(k_lines_truncated, head, search_line_limit, lines.size());
}

std::optional<std::string> search_with_rg(const SearchRoot& root, std::string_view pattern)
{
    // "--" ends the options, so a pattern that begins with a dash is not read as a flag.
    auto answer =
        run_searcher("rg", {"--line-number", "--no-heading", "--color=never", "-n", "--", std::string(pattern)}, root,
                     "--null");
    if (!answer)
        return std::nullopt;
    if (answer->status == 0)
        return found_lines(std::move(answer->out), root);
    // Status 1 too: grep then reads what rg leaves out (git-ignored and hidden files).
    return std::nullopt;
}

std::optional<std::string> search_with_grep(const SearchRoot& root, std::string_view pattern)
{
    auto answer = run_searcher("grep", {"-rn", "--color=never", "--", std::string(pattern)}, root, "-Z");
    if (!answer)
        return std::nullopt;
    if (answer->status == 0)
        return found_lines(std::move(answer->out), root);
    // Here "no match" is final and the walk is not tried; only an error status or a failed run
    // passes the search on.
    if (answer->status == 1)
        return std::string(k_no_matches);
    return std::nullopt;
}

// The lines of the one file searched, numbered as the searchers print them for it.
std::vector<std::string> search_one_file(int fd, std::string_view pattern)
{
    std::vector<std::string> matches;
    // The programs read through this same open file and move its offset, so it has to be rewound
    // before reading.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return matches;
    auto content = read_all(fd);
    // Content that is not valid UTF-8 gives no matches, so its bytes never reach the answer.
    if (!content || !utf8::is_valid(*content))
        return matches;
    auto lines = split_lines(*content);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(pattern) == std::string_view::npos)
            continue;
        matches.push_back(fmt::format("{}:{}", i + 1, lines[i]));
        if (matches.size() == search_match_limit) {
            matches.push_back(fmt::format(k_matches_truncated, search_match_limit));
            break;
        }
    }
    return matches;
}

// The last resort, which needs no program. Tree matches read "src/a.cpp:12: text", with the path
// relative to the root and a space after the second colon; those of a single file have neither.
std::string search_by_walk(const SearchRoot& root, std::string_view pattern)
{
    const fs::path& dir = root.path;
    std::vector<std::string> matches;
    auto visit = [&](const WalkEntry& entry) {
        // Links are not read: one could print a file from outside the tree.
        if (entry.is_link || !has_source_extension(entry.name))
            return true;
        auto content = read_text_at(entry.dir, entry.name);
        if (!content)
            return true;
        std::string rel = entry.path.lexically_relative(dir).string();
        auto lines = split_lines(*content);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(pattern) == std::string_view::npos)
                continue;
            matches.push_back(fmt::format("{}:{}: {}", rel, i + 1, lines[i]));
            // Tested after the push, so the result holds exactly search_match_limit matches plus
            // the note, and returning false stops the walk in mid-file.
            if (matches.size() == search_match_limit) {
                matches.push_back(fmt::format(k_matches_truncated, search_match_limit));
                return false;
            }
        }
        return true;
    };
    if (root.is_file && root.fd >= 0)
        matches = search_one_file(root.fd, pattern);
    else if (root.fd >= 0)
        walk_tree(root.fd, dir, {search_depth_limit, k_skipped_names}, visit);
    if (matches.empty())
        return k_no_matches;
    std::string out;
    for (size_t i = 0; i < matches.size(); ++i) {
        if (i)
            out += '\n';
        out += matches[i];
    }
    return out;
}

std::string search_by_walk(const fs::path& dir, std::string_view pattern)
{
    // O_DIRECTORY makes the open fail on anything but a directory, which is why is_file can be set
    // to false. opened must outlive the call that borrows its number.
    UniqueFd opened(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return search_by_walk(SearchRoot{dir, opened.get(), false}, pattern);
}

Result<ToolResult> search_code(const Json& args, const ToolContext& ctx)
{
    auto pattern = opt_string(args, "pattern");
    if (!pattern)
        return fail(missing_argument("pattern"));
    auto path_text = opt_string(args, "path");
    // A path of nothing but white space counts as not given and searches the work directory.
    bool given = path_text && !trim_text(*path_text).empty();
    fs::path dir;
    if (given)
        dir = TRY(resolve_read_path(ctx.work_dir, args, *path_text));
    else
        dir = TRY(resolve_workdir_path(ctx.work_dir, "."));

    // O_NONBLOCK: a FIFO in the searched place must not hold the call.
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    UniqueFd opened;
    if (given && is_scoped_call(args)) {
        // An approved read outside: opened by name, links followed.
        opened = UniqueFd(::open(dir.c_str(), flags));
    } else {
        auto work = WorkDir::open(TRY(work_dir_root(ctx.work_dir)));
        // A denied path is an error the caller sees; any other failure leaves opened invalid and
        // becomes "no matches" further down.
        if (!work && is_path_denied(work.error()))
            return fail(work.error());
        if (work) {
            auto spot = work->locate(dir, LinkMode::follow_last);
            if (!spot && is_path_denied(spot.error()))
                return fail(spot.error());
            // O_NOFOLLOW refuses a last component that is a link at this moment, so a name swapped
            // for a link after locate() is not followed.
            if (spot)
                opened = UniqueFd(::openat(spot->dir.get(), spot->name.c_str(), flags | O_NOFOLLOW));
        }
    }
    // Asks the descriptor, not the path, so the type belongs to the object that was really opened.
    // FIFOs, sockets and devices are turned away here.
    struct stat st {};
    if (!opened.valid() || ::fstat(opened.get(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
        return ToolResult::ok(k_no_matches); // nothing there that a searcher could read
    // root borrows the descriptor, so opened has to stay alive until the last stage has returned.
    SearchRoot root{dir, opened.get(), S_ISREG(st.st_mode)};

    if (auto out = search_with_rg(root, *pattern))
        return ToolResult::ok(std::move(*out));
    if (auto out = search_with_grep(root, *pattern))
        return ToolResult::ok(std::move(*out));
    return ToolResult::ok(search_by_walk(root, *pattern));
}

} // namespace tavrin::tools
