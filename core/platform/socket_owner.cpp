/*
 * Turns a connected TCP descriptor into the uid behind its far end, by matching the connection's
 * two addresses against the kernel's text tables. Addresses from the socket calls and from the
 * table text are both brought into one 16-byte form, so plain equality decides a match. The far
 * address has to be loopback before any table is read. Both tables are then parsed into one list,
 * which is searched with the two ends swapped, and the yes-or-no check at the end reduces every
 * error to false.
 */
#include "platform/socket_owner.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/atomic_file.hpp"

namespace tavrin::platform {

namespace {

constexpr std::uint8_t time_wait = 6;
// One line of about 150 bytes per socket: room for a machine with very many of them.
constexpr std::size_t tcp_table_limit = std::size_t{1} << 28;
constexpr const char* not_loopback = "the peer is not on this machine's loopback";
constexpr const char* no_entry = "no socket entry for the peer";

// Strict: the whole text must be hexadecimal. Empty text, more than digits_max digits or a stray
// character gives nothing, so a caller's limit also bounds the value: 4 digits fit a 16-bit port,
// 2 fit the state byte.
std::optional<std::uint32_t> hex_word(std::string_view text, std::size_t digits_max)
{
    if (text.empty() || text.size() > digits_max)
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

TcpEnd mapped_v4(const std::uint8_t (&v4)[4], std::uint16_t port)
{
    TcpEnd end;
    end.address[10] = 0xff;
    end.address[11] = 0xff;
    std::memcpy(end.address.data() + 12, v4, 4);
    end.port = port;
    return end;
}

// "0100007F:1F90": the address as the kernel's 32-bit words in this machine's byte
// order (so copying each word's bytes gives the address in network order), the port in
// hexadecimal.
std::optional<TcpEnd> parse_end(std::string_view text, bool v6)
{
    const std::size_t digits = v6 ? 32 : 8;
    // At least one port digit must follow the colon, and the length check comes first so that
    // text[digits] is within range.
    if (text.size() < digits + 2 || text[digits] != ':')
        return std::nullopt;
    auto port = hex_word(text.substr(digits + 1), 4);
    if (!port)
        return std::nullopt;
    std::uint8_t bytes[16];
    for (std::size_t w = 0; w < digits / 8; ++w) {
        auto word = hex_word(text.substr(w * 8, 8), 8);
        if (!word)
            return std::nullopt;
        // On a little-endian machine "0100007F" parses to 0x0100007F, whose bytes in memory are 7F
        // 00 00 01, that is 127.0.0.1. Byte-swapping the word here would break the comparison with
        // end_of.
        std::memcpy(bytes + w * 4, &*word, 4);
    }
    if (!v6) {
        std::uint8_t v4[4];
        std::memcpy(v4, bytes, 4);
        return mapped_v4(v4, static_cast<std::uint16_t>(*port));
    }
    TcpEnd end;
    std::memcpy(end.address.data(), bytes, 16);
    end.port = static_cast<std::uint16_t>(*port);
    return end;
}

std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Gives the same form as parse_end. The address is already in network order and is copied as it
// is; only the port needs ntohs, since the table's port is read as a plain number.
std::optional<TcpEnd> end_of(const sockaddr_storage& addr)
{
    if (addr.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        std::uint8_t v4[4];
        std::memcpy(v4, &in.sin_addr.s_addr, 4);
        return mapped_v4(v4, ntohs(in.sin_port));
    }
    if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        TcpEnd end;
        std::memcpy(end.address.data(), &in6.sin6_addr, 16);
        end.port = ntohs(in6.sin6_port);
        return end;
    }
    return std::nullopt;
}

} // namespace

std::vector<TcpEntry> parse_tcp_table(std::string_view text, bool v6)
{
    std::vector<TcpEntry> out;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // sl local remote st tx:rx tr:when retrnsmt uid ...
        auto f = fields_of(line);
        // The uid is field 7, so eight fields are needed. Entry lines start with a number and a
        // colon such as "0:", which the header's "sl" lacks.
        if (f.size() < 8 || !f[0].ends_with(':'))
            continue;
        auto local = parse_end(f[1], v6);
        auto remote = parse_end(f[2], v6);
        auto state = hex_word(f[3], 2);
        uid_t uid = 0;
        // Unlike the addresses and the state, the uid is decimal; it must fill the whole field or
        // the line is dropped.
        auto [end, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
        if (!local || !remote || !state || ec != std::errc() || end != f[7].data() + f[7].size())
            continue;
        out.push_back(TcpEntry{*local, *remote, static_cast<std::uint8_t>(*state), uid});
    }
    return out;
}

std::optional<uid_t> owner_of(const std::vector<TcpEntry>& entries, const TcpEnd& local, const TcpEnd& remote)
{
    for (const auto& e : entries)
        if (e.state != time_wait && e.local == local && e.remote == remote)
            return e.uid;
    return std::nullopt;
}

// Covers IPv4 too, because such ends arrive mapped: ten zero bytes, ff ff, then a first IPv4 byte
// of 127, whatever the last three are.
bool is_loopback(const TcpEnd& end)
{
    static constexpr std::array<std::uint8_t, 16> v6_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (end.address == v6_loopback)
        return true;
    for (int i = 0; i < 10; ++i)
        if (end.address[i] != 0)
            return false;
    return end.address[10] == 0xff && end.address[11] == 0xff && end.address[12] == 127;
}

Result<uid_t> peer_socket_owner(int fd)
{
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t ours_size = sizeof ours;
    socklen_t theirs_size = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0)
        return fail(Error::from_errno(errno));
    auto local = end_of(ours);
    auto remote = end_of(theirs);
    if (!local || !remote || !is_loopback(*remote))
        return fail(not_loopback);

    std::vector<TcpEntry> entries;
    for (auto [path, v6] : {std::pair{"/proc/net/tcp", false}, std::pair{"/proc/net/tcp6", true}}) {
        auto text = read_file(path, tcp_table_limit);
        if (!text) {
            // Only a missing table is passed over; any other read error ends the lookup, so an
            // incomplete list is never searched.
            if (text.error().code == error_code::not_found)
                continue; // no IPv6 in this kernel
            return fail(text.error());
        }
        auto part = parse_tcp_table(*text, v6);
        entries.insert(entries.end(), part.begin(), part.end());
    }
    // The peer's entry has the two ends the other way round.
    if (auto owner = owner_of(entries, *remote, *local))
        return *owner;
    return fail(no_entry);
}

bool peer_is_own_user(int fd)
{
    auto owner = peer_socket_owner(fd);
    // Tests for a value before reading it, so a failed lookup gives false and is never compared
    // with the effective uid.
    return owner && *owner == ::geteuid();
}

} // namespace tavrin::platform
