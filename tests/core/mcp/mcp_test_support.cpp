/*
 * Starts MCP servers as child processes, builds the profiles that lead to them and checks after
 * each test that no process is left. The HttpPeer factories return only once the server can be
 * reached: one reads the port the child prints, the other picks a port and probes it. Tests then
 * use the peer's address and its request log. SetUp has to run before any peer starts, because it
 * makes this process the adoptive parent of orphans, and TearDown finds leftovers by searching
 * Linux's /proc for direct children.
 */
#include "mcp_test_support.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/http_client.hpp"
#include "testing/loopback.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::mcp {
// GoogleTest finds PrintTo through the argument's namespace, so it must stay beside the type;
// elsewhere a failed comparison would not use it.
void PrintTo(const McpCallOutcome& outcome, std::ostream* os)
{
    *os << "{success: " << outcome.success << ", output: \"" << outcome.output << "\"}";
}
} // namespace tavrin::mcp
namespace tavrin::tools {
void PrintTo(const ToolResult& result, std::ostream* os)
{
    *os << dump_json(to_json(result));
}
} // namespace tavrin::tools

namespace tavrin::mcp_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixed at build time; SetUp turns an empty value into a failure.
std::string node()
{
    return TAVRIN_NODE;
}
std::string peers_dir()
{
    return TAVRIN_MCP_PEERS;
}
std::string everything_script()
{
    return peers_dir() + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}
std::string fixture(const std::string& name)
{
    return peers_dir() + "/fixtures/" + name;
}

// Node is the command and the script its first argument, so the arguments after it reach the
// script and not node.
config::McpServerProfile stdio_profile(std::string id, std::string script, std::vector<std::string> args)
{
    config::McpServerProfile p;
    p.id = std::move(id);
    p.transport = "stdio";
    p.command = node();
    p.args.push_back(std::move(script));
    p.args.insert(p.args.end(), args.begin(), args.end());
    return p;
}

config::McpServerProfile http_profile(std::string id, std::string url, std::string transport)
{
    config::McpServerProfile p;
    p.id = std::move(id);
    p.transport = std::move(transport);
    p.url = std::move(url);
    return p;
}

namespace {

// Probes with a bare TCP connection that is closed without sending anything, so the server sees no
// HTTP request.
bool accepts(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

struct ProcInfo {
    int pid;
    int ppid;
    // The state letter from the stat file; Z marks a process that has ended but has not been
    // waited for.
    char state;
};

// A /proc file's text; empty once the process is gone (its files then fail to read, which
// std::ifstream reports by throwing).
std::string read_proc_file(const fs::path& path)
{
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero is the end of the file. A negative result drops what was read so far, so callers
        // never parse half a record.
        if (n <= 0) {
            if (n < 0)
                out.clear();
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// Lists direct children only; deeper descendants appear once their parent dies and they are handed
// to this process.
std::vector<ProcInfo> children_of(int parent)
{
    std::vector<ProcInfo> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        auto name = e.path().filename().string();
        // Process folders have purely numeric names, which also makes the stoi below valid.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = read_proc_file(e.path() / "stat");
        // The program name stands in parentheses and may itself contain spaces or a closing one,
        // so the last one is taken. From "42 (a) b) S 7" the rest is " S 7": state S, parent 7. A
        // process that has gone gives empty text and is skipped.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        ProcInfo p{std::stoi(name), 0, '?'};
        rest >> p.state >> p.ppid;
        if (p.ppid == parent)
            out.push_back(p);
    }
    return out;
}

std::string cmdline(int pid)
{
    std::string s = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
    // The kernel separates the arguments with NUL bytes, which would garble the failure message.
    for (char& c : s)
        if (c == '\0')
            c = ' ';
    return s;
}

} // namespace

std::unique_ptr<HttpPeer> HttpPeer::fixture(const std::string& script, std::vector<std::string> args)
{
    process::Command c;
    c.program = node();
    // The qualifier is needed: inside this member, plain fixture would name the member itself.
    c.args = {mcp_test::fixture(script), "--http"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.stdout_mode = process::Output::pipe;
    c.stderr_mode = process::Output::null;
    auto child = process::Child::spawn(c);
    if (!child) {
        ADD_FAILURE() << "cannot start " << script << ": " << child.error().message;
        return nullptr;
    }
    std::string out;
    // One deadline covers all the reads, so output that trickles in cannot extend the wait.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    // The line may arrive in pieces, so reading goes on until its newline; parsing earlier could
    // cut the port number short.
    while (out.find('\n') == std::string::npos) {
        if (child->stdout_pipe().read_some(out, 4096, deadline) != process::IoStatus::ok) {
            ADD_FAILURE() << script << " did not announce its port";
            return nullptr;
        }
    }
    int port = 0;
    if (std::sscanf(out.c_str(), "listening %d", &port) != 1) {
        ADD_FAILURE() << script << " said: " << out;
        return nullptr;
    }
    return std::make_unique<HttpPeer>(std::move(*child), port);
}

std::unique_ptr<HttpPeer> HttpPeer::everything()
{
    // The port is chosen first because this server is told its port through the environment and
    // its output is discarded.
    int port = tavrin::testing::unused_loopback_port();
    process::Command c;
    c.program = node();
    c.args = {everything_script(), "streamableHttp"};
    c.env.emplace_back("PORT", std::to_string(port));
    c.stdout_mode = process::Output::null;
    c.stderr_mode = process::Output::null;
    auto child = process::Child::spawn(c);
    if (!child) {
        ADD_FAILURE() << "cannot start the reference server: " << child.error().message;
        return nullptr;
    }
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!accepts(port)) {
        // Checking for an exit as well ends the wait at once when the server dies on startup,
        // instead of after 15 s.
        if (std::chrono::steady_clock::now() > deadline || child->try_status()) {
            ADD_FAILURE() << "the reference server does not listen on " << port;
            return nullptr;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::make_unique<HttpPeer>(std::move(*child), port);
}

std::string HttpPeer::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/mcp";
}

// Any failure to fetch or parse gives a null value, so callers can tell it from an empty log,
// which is an array.
Json HttpPeer::log() const
{
    auto client = net::HttpClient::create();
    if (!client)
        return Json();
    net::HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(m_port) + "/log";
    req.timeout = 10s;
    auto res = (*client)->fetch(req);
    if (!res)
        return Json();
    auto parsed = parse_json(res->body);
    return parsed ? *parsed : Json();
}

// A missing tool fails the test rather than skipping it, and the fatal failure keeps the body from
// running. The subreaper setting makes orphaned grandchildren children of this process, without
// which TearDown could not see them.
void McpTest::SetUp()
{
    if (node().empty() || !fs::exists(everything_script()))
        GTEST_FAIL() << "node or the npm peers are missing (scripts/install-npm-peers installs them)";
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void McpTest::TearDown()
{
    // The peers must go first, or they would be counted as leftovers themselves.
    peers.clear();
    // Killed processes take a moment to go; orphans handed to us are reaped here.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<ProcInfo> left;
    for (;;) {
        // Rebuilt each round, so it ends up holding only what was still running at the last look.
        left.clear();
        for (const auto& p : children_of(::getpid())) {
            // An ended child is just reaped and does not count as left behind.
            if (p.state == 'Z')
                ::waitpid(p.pid, nullptr, WNOHANG);
            else
                left.push_back(p);
        }
        if (left.empty() || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(50ms);
    }
    // Each leftover is reported before it is killed, while its command line can still be read. The
    // wait then removes it, so the next test does not find it again.
    for (const auto& p : left) {
        ADD_FAILURE() << "child process left behind: " << p.pid << " " << cmdline(p.pid);
        ::kill(p.pid, SIGKILL);
        ::waitpid(p.pid, nullptr, 0);
    }
}

// Connect and call have separate bounds so that a test can make one short and the other long.
// Closing gets only 200 ms, which keeps an unresponsive peer from slowing the test.
mcp::McpOptions short_bounds(std::chrono::milliseconds connect, std::chrono::milliseconds call)
{
    mcp::McpOptions o;
    o.limits.connect = connect;
    o.limits.call = call;
    o.limits.close = 200ms;
    return o;
}

} // namespace tavrin::mcp_test
