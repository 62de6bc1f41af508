#pragma once
// Loopback peers that run as another local user ("nobody", uid 65534), for the checks
// that refuse other users' sockets. Only root can become another user: tests skip
// their foreign cases when can_be_other_user() is false.
//
// Each peer is a forked child that uses only plain system calls (safe after fork in a
// threaded test) and reports to the parent through pipes.

#include <chrono>
#include <optional>
#include <string>

#include <sys/types.h>

namespace tavrin::testing {

inline constexpr uid_t other_uid = 65534;

bool can_be_other_user();

// Connects to 127.0.0.1:port as the other user, writes `request`, and reads until the
// server closes (at most 20 s). The bytes read (empty when the server closed without a
// word), or none when the connection could not be made.
std::optional<std::string> exchange_as_other_user(int port, const std::string& request);

// A listener on 127.0.0.1 owned by the other user. Every connection it accepts is read
// until a blank line or its end, answered with `answer` and closed; what it read is
// kept for received().
class OtherUserListener {
public:
    // port 0: one the system picks.
    explicit OtherUserListener(std::string answer, int port = 0);
    ~OtherUserListener();
    OtherUserListener(const OtherUserListener&) = delete;
    OtherUserListener& operator=(const OtherUserListener&) = delete;

    [[nodiscard]] bool ok() const { return m_port > 0; }
    [[nodiscard]] int port() const { return m_port; }
    // Every byte the listener has read so far.
    std::string received();

private:
    pid_t m_pid = -1;
    int m_port = 0;
    int m_report = -1; // read end of the child's report pipe
    std::string m_seen;
};

} // namespace tavrin::testing
