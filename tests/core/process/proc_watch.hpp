#pragma once
// Test helpers: whether a process id still names a live (non-zombie) process.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <sys/types.h>

namespace tavrin::testing {

inline bool process_alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return false;
    return line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// Polls for up to `within` until the process is gone (killed processes are reaped by
// whoever adopted them, which may take a moment).
inline bool process_gone(pid_t pid, std::chrono::milliseconds within = std::chrono::seconds(5))
{
    auto until = std::chrono::steady_clock::now() + within;
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace tavrin::testing
