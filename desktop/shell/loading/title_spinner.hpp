#pragma once
// The main window's title while the interface loads: "Tavrin — Orbelwright Agent  "
// followed by one of ten braille frames, the next every 150 ms, until `loading_done`;
// then the plain title. Without a main window the frames still advance and nothing is
// set.
// Thread rules: the titles are set on the UI thread; the Application must outlive the
// thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace tavrin::shell {

class Application;

inline constexpr std::string_view spinner_frames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
inline constexpr std::chrono::milliseconds spinner_period{150};

// The title with frame `i` (0..9).
std::string spinner_title(size_t i);

std::jthread start_title_spinner_thread(Application& app, std::shared_ptr<std::atomic<bool>> loading_done,
                                        std::chrono::milliseconds period = spinner_period);

} // namespace tavrin::shell
