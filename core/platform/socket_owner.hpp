#pragma once
// Which local user owns the socket at the far end of a loopback TCP connection, read
// from the kernel's socket tables (/proc/net/tcp and /proc/net/tcp6). Loopback TCP has
// no access control of its own: any local user can listen on a free port or connect to
// ours, so the programs that talk to a local peer ask this before trusting it.
//
// The far end's entry is the one whose local end is our remote one and whose remote end
// is our local one. A server socket that accept() has not taken yet is listed already,
// with the owner of its listening socket, so a client that has just connected reads the
// listener's owner. TIME_WAIT entries carry no owner and are never a match.
//
// Threads: any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "base/error.hpp"

namespace tavrin::platform {

// An address and port; IPv4 addresses are held in their IPv4-mapped IPv6 form, so
// that an entry of tcp6 for a v4 connection on a dual-stack socket compares equal.
struct TcpEnd {
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    bool operator==(const TcpEnd&) const = default;
};

struct TcpEntry {
    TcpEnd local;
    TcpEnd remote;
    std::uint8_t state = 0; // the kernel's TCP state number (1 established, 6 time-wait, 10 listen)
    uid_t uid = 0;
};

// The entries of one table's text (the header line and lines that do not parse are
// skipped). `v6` says the addresses are 32 hex digits (tcp6) rather than 8 (tcp).
std::vector<TcpEntry> parse_tcp_table(std::string_view text, bool v6);

// The owner of the entry (other than TIME_WAIT) with these two ends, in `entries`.
std::optional<uid_t> owner_of(const std::vector<TcpEntry>& entries, const TcpEnd& local, const TcpEnd& remote);

// Whether the address is 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6.
bool is_loopback(const TcpEnd& end);

// The owner of the socket at the other end of the connected TCP socket `fd`. Fails
// when the peer is not on a loopback address ("the peer is not on this machine's
// loopback") or has no entry in the tables ("no socket entry for the peer"), or with
// the system's text.
Result<uid_t> peer_socket_owner(int fd);

// Whether that owner is this process's effective user; false on any failure.
bool peer_is_own_user(int fd);

} // namespace tavrin::platform
