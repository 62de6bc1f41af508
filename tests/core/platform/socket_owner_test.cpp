// Who owns the far end of a loopback connection, read from the kernel's socket tables.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_owner.hpp"
#include "testing/other_user.hpp"

using namespace tavrin;
using namespace tavrin::platform;
using tavrin::testing::other_uid;

namespace {

// Owns one descriptor and closes it at the end of the scope; -1 means it holds none, so a failed
// connect_to can be stored as it is. It must not be copied, since both copies would close the same
// number.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The loopback address of `family` with `port`, and its length.
socklen_t loopback(int family, int port, sockaddr_storage& addr)
{
    // Clears the whole storage, so that the fields not set below, such as the IPv6 scope and flow
    // label, are zero.
    addr = {};
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(addr);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in.sin_port = htons(static_cast<uint16_t>(port));
        return sizeof in;
    }
    auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    // The two families differ in length, and bind and connect need the length that belongs to the
    // address.
    return sizeof in6;
}

// A listener of ours on the loopback address of `family`, and its port.
int listen_on(int family, Fd& out)
{
    // Stored in the caller's Fd before anything is checked, so the socket is closed there even
    // when a later step fails and 0 is returned.
    out.fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage addr{};
    // Port 0 lets the kernel pick a free port, so runs side by side don't collide; getsockname
    // then overwrites addr with the port that was chosen.
    socklen_t len = loopback(family, 0, addr);
    if (out.fd < 0 || ::bind(out.fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(out.fd, 4) != 0 ||
        ::getsockname(out.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(addr).sin_port
                                   : reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
}

int connect_to(int family, int port)
{
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage addr{};
    socklen_t len = loopback(family, port, addr);
    // A refused connection closes the socket here and gives -1, the same answer as a failed socket
    // call, so callers need only one check.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TcpEnd v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port)
{
    TcpEnd e;
    e.address[10] = 0xff;
    e.address[11] = 0xff;
    e.address[12] = a;
    e.address[13] = b;
    e.address[14] = c;
    e.address[15] = d;
    e.port = port;
    return e;
}

} // namespace

TEST(SocketOwner, BothEndsOfOurOwnConnectionsAreOurs)
{
    for (int family : {AF_INET, AF_INET6}) {
        Fd listener;
        int port = listen_on(family, listener);
        // Only IPv6 may be missing; for IPv4 a port of 0 falls through to the assertion and fails.
        if (family == AF_INET6 && port == 0)
            continue; // a machine without IPv6 loopback
        ASSERT_GT(port, 0) << family;
        Fd client{connect_to(family, port)};
        ASSERT_GE(client.fd, 0) << family;
        // Not accepted yet: the server side is still the listener's.
        auto server_side = peer_socket_owner(client.fd);
        ASSERT_TRUE(server_side.has_value()) << family << ": " << server_side.error().message;
        EXPECT_EQ(*server_side, ::geteuid());
        Fd accepted{::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)};
        ASSERT_GE(accepted.fd, 0);
        // Asked from the accepted socket, the far end is the client, so the lookup now runs in the
        // other direction.
        auto client_side = peer_socket_owner(accepted.fd);
        ASSERT_TRUE(client_side.has_value()) << family << ": " << client_side.error().message;
        EXPECT_EQ(*client_side, ::geteuid());
        EXPECT_TRUE(peer_is_own_user(accepted.fd));
    }
}

TEST(SocketOwner, AnotherUsersListenerIsTheirs)
{
    // Starting a listener under another user id needs root, so an ordinary run skips the whole
    // test, the unconnected socket included.
    if (!tavrin::testing::can_be_other_user())
        GTEST_SKIP() << "only root can run a peer as another user";
    tavrin::testing::OtherUserListener theirs("");
    ASSERT_TRUE(theirs.ok());
    Fd client{connect_to(AF_INET, theirs.port())};
    ASSERT_GE(client.fd, 0);
    auto owner = peer_socket_owner(client.fd);
    ASSERT_TRUE(owner.has_value()) << owner.error().message;
    // The client end is ours and the listener's is not, so a lookup that mixed up the two ends
    // would give our own id here.
    EXPECT_EQ(*owner, other_uid);
    EXPECT_FALSE(peer_is_own_user(client.fd));

    // Without a peer there is no owner to find, and an unknown owner must count as not ours.
    Fd unconnected{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    EXPECT_FALSE(peer_socket_owner(unconnected.fd).has_value());
    EXPECT_FALSE(peer_is_own_user(unconnected.fd));
}

TEST(SocketOwner, TablesAsTheKernelWritesThem)
{
    // Lines of a little-endian machine: 127.0.0.1 is 0100007F, ::1 is 0...01000000.
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:2406 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
        "   1: 0100007F:2406 0100007F:A0B2 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0\n"
        "   2: 0100007F:A0B2 0100007F:2406 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0\n"
        "   3: 0100007F:2406 0100007F:A0B3 06 00000000:00000000 03:00000000 00000000     0        0 0 3 0\n"
        "   4: 0100007F:2406 0100007F:A0B4 03 00000000:00000000 00:00000000 00000000 65534        0 0 3 0\n"
        "   5: garbage\n";
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue "
        "tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:1F90 00000000000000000000000001000000:C350 01 00000000:00000000 "
        "00:00000000 00000000   42        0 9 1 0\n"
        "   1: 0000000000000000FFFF00000100007F:1F91 0000000000000000FFFF00000100007F:C351 01 00000000:00000000 "
        "00:00000000 00000000   43        0 9 1 0\n";
    auto entries = parse_tcp_table(tcp, false);
    // Of the six lines after the heading, the garbage one is dropped without losing the rows
    // before it.
    ASSERT_EQ(entries.size(), 5u);
    auto six = parse_tcp_table(tcp6, true);
    ASSERT_EQ(six.size(), 2u);
    // Both tables go into one list, because an IPv4 connection accepted on a dual-stack socket is
    // found only among the IPv6 rows.
    entries.insert(entries.end(), six.begin(), six.end());

    TcpEnd v6_loop;
    v6_loop.address[15] = 1;
    auto v6_at = [&](std::uint16_t port) {
        TcpEnd e = v6_loop;
        e.port = port;
        return e;
    };
    struct Case {
        const char* name;
        TcpEnd local;
        TcpEnd remote;
        std::optional<uid_t> owner;
    };
    // Ports are hexadecimal in the tables: 2406 is 9222, 1F90 is 8080 and C350 is 50000. Rows 1
    // and 2 are one connection seen from each end, with owners 1000 and 0, so swapping local and
    // remote changes the answer. Row 3 is in time-wait (state 06) and shows uid 0, which must not
    // be taken for root. Row 7 here matches the address FFFF00000100007F, whose 32-bit words are
    // each in the machine's byte order: ff ff, then 127.0.0.1.
    const std::vector<Case> cases{
        {"the server side of a connection", v4(127, 0, 0, 1, 9222), v4(127, 0, 0, 1, 0xA0B2), 1000},
        {"its client side", v4(127, 0, 0, 1, 0xA0B2), v4(127, 0, 0, 1, 9222), 0},
        {"time-wait carries no owner", v4(127, 0, 0, 1, 9222), v4(127, 0, 0, 1, 0xA0B3), std::nullopt},
        {"a connection not yet accepted", v4(127, 0, 0, 1, 9222), v4(127, 0, 0, 1, 0xA0B4), 65534},
        {"no such connection", v4(127, 0, 0, 1, 9222), v4(127, 0, 0, 1, 1), std::nullopt},
        {"IPv6 loopback", v6_at(8080), v6_at(50000), 42},
        {"a v4 connection on a dual-stack socket", v4(127, 0, 0, 1, 8081), v4(127, 0, 0, 1, 50001), 43},
    };
    for (const auto& c : cases)
        EXPECT_EQ(owner_of(entries, c.local, c.remote), c.owner) << c.name;

    EXPECT_TRUE(is_loopback(v4(127, 1, 2, 3, 1)));
    EXPECT_TRUE(is_loopback(v6_loop));
    EXPECT_FALSE(is_loopback(v4(10, 0, 0, 1, 1)));
    EXPECT_FALSE(is_loopback(v4(0, 0, 0, 0, 1)));
}
