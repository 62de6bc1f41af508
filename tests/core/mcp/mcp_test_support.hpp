#pragma once
// What the MCP tests share: where node and the peers are, profiles for them, HTTP
// peers started as children, and the check that no child process outlives a test.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/records.hpp"
#include "mcp/client.hpp"
#include "process/child.hpp"

namespace tavrin::mcp {
void PrintTo(const McpCallOutcome& outcome, std::ostream* os);
}
namespace tavrin::tools {
struct ToolResult;
void PrintTo(const ToolResult& result, std::ostream* os);
} // namespace tavrin::tools

namespace tavrin::mcp_test {

std::string node();
std::string peers_dir();
std::string everything_script();
std::string fixture(const std::string& name);

config::McpServerProfile stdio_profile(std::string id, std::string script, std::vector<std::string> args = {});
config::McpServerProfile http_profile(std::string id, std::string url, std::string transport = "http");

// A Streamable HTTP server run as a child for the length of a test.
class HttpPeer {
public:
    // A fixture script started with --http and `args`; it prints "listening PORT".
    static std::unique_ptr<HttpPeer> fixture(const std::string& script, std::vector<std::string> args = {});
    // The reference server in its Streamable HTTP mode on a free port.
    static std::unique_ptr<HttpPeer> everything();

    [[nodiscard]] std::string url() const;
    [[nodiscard]] int port() const { return m_port; }
    // The fixture's request log (GET /log).
    [[nodiscard]] Json log() const;

    HttpPeer(process::Child child, int port) : m_child(std::move(child)), m_port(port) {}

private:
    process::Child m_child;
    int m_port;
};

// Fails the test when node or the npm peers are missing; makes this process the
// reaper of orphaned descendants so that leaks can be seen.
class McpTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Stops the peers, then fails the test when any descendant process is left.
    void TearDown() override;

    std::vector<std::unique_ptr<HttpPeer>> peers;
};

// Short bounds for tests that wait on purpose.
mcp::McpOptions short_bounds(std::chrono::milliseconds connect,
                             std::chrono::milliseconds call = std::chrono::milliseconds(300000));

} // namespace tavrin::mcp_test
