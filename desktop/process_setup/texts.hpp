#pragma once
// The texts and names of process start-up, shared by the code and its tests.

#include <string_view>

namespace tavrin::process_setup::texts {

inline constexpr std::string_view crash_file = "crash.log";

inline constexpr std::string_view instance_name = "TavrinOrbelwrightAgent_SingleInstance";
inline constexpr std::string_view instance_folder = "tavrin";
inline constexpr std::string_view present_socket = "present.sock";
inline constexpr std::string_view present_request = "present\n";
// The running instance's answer: whether its tray icon shows.
inline constexpr std::string_view present_answer_tray = "tray\n";
inline constexpr std::string_view present_answer_window = "window\n";
inline constexpr std::string_view already_running_title = "Tavrin";
inline constexpr std::string_view already_running_text = "Tavrin 已在运行中，请查看系统托盘。";
// Where no tray shows (or the running one did not answer): its window came forward.
inline constexpr std::string_view already_running_no_tray_text = "Tavrin 已在运行中。";

inline constexpr std::string_view automation_flag = "--automation";
// The variables through which a parent would open a remote inspector on our view.
inline constexpr std::string_view inspector_variables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};
// The script engine's share of CPU per MiB of heap for its timed full collections,
// read by the web process at its start. Its default is tuned for heaps of hundreds
// of MiB: on this page's tens of MiB a full collection comes due so late that a chat
// in steady use may never see one, and what each turn leaves in the old generation
// stays for good. The engine's own cap on that share (5 %) still holds.
inline constexpr std::string_view full_collection_timer_variable = "JSC_percentCPUPerMBForFullTimer";
inline constexpr std::string_view full_collection_timer_share = "0.01";
// Memory arenas of the C library's allocator: by default up to eight per core, each
// one kept by the threads that used it, so the UI and network processes grow with the
// threads they ever ran. Two serve this program's few busy threads. This process sets
// its own bound in-process; its web and network processes, started by the engine,
// read theirs from the environment.
inline constexpr int malloc_arena_max = 2;
inline constexpr std::string_view malloc_arena_variable = "MALLOC_ARENA_MAX";
inline constexpr std::string_view malloc_arena_value = "2";
// The allocator's size from which a block is mapped on its own and given back when
// freed. By default that size follows the largest block freed so far, up to 32 MiB:
// the transcript store, handed whole to the network process on every save and a
// little longer each time, then lands in the heap, whose freed middle is never given
// back. A fixed size keeps such blocks out of it.
inline constexpr int malloc_mmap_threshold = 256 * 1024;
inline constexpr std::string_view malloc_mmap_threshold_variable = "MALLOC_MMAP_THRESHOLD_";
inline constexpr std::string_view malloc_mmap_threshold_value = "262144";

inline constexpr std::string_view context_thread_failed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view context_panicked = "the generated application context panicked during creation";
inline constexpr std::string_view build_failed = "error while building Tavrin desktop";
// Test seam: TAVRIN_TEST_PANIC=context makes the context construction panic.
inline constexpr std::string_view test_panic_variable = "TAVRIN_TEST_PANIC";
inline constexpr std::string_view test_panic_context = "context";

} // namespace tavrin::process_setup::texts
