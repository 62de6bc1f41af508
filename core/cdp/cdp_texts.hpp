/*
 * Holds the wording of the DevTools client's errors and log lines together with the browser's
 * launch arguments. Many entries are fmt patterns whose {} slots the caller fills in order.
 * chrome_launch.cpp and pipe_browser.cpp pass theirs through fmt::runtime, so a slot added here
 * without a matching argument there still compiles and then throws fmt::format_error when the
 * message is built.
 */
#pragma once
// The DevTools client's own texts, shared by the code and its tests.

namespace tavrin::tools::cdp_texts {

inline constexpr const char* log_target = "tavrin::tools::cdp";

// Connection
inline constexpr const char* chrome_not_found =
    "Chrome not found. Install Chrome or set --remote-debugging-port={} manually.";
inline constexpr const char* never_answered = "Chrome started but its DevTools pipe never answered";
inline constexpr const char* list_address = "http://localhost:{}/json";
inline constexpr const char* cannot_reach =
    "Cannot reach Chrome DevTools at {}. Make sure Chrome is running with --remote-debugging-port={}";
// Has no slot of its own: parse_target_list puts a colon and the cause behind it.
inline constexpr const char* parse_failed = "Failed to parse /json response";
inline constexpr const char* no_page = "No debuggable page found. Open a page in Chrome first. Targets: {}";
inline constexpr const char* handshake_failed = "CDP WebSocket handshake failed";
// Loopback ports are open to every local user: only our own user's endpoint is used.
inline constexpr const char* log_foreign_port =
    "DevTools port {} belongs to another user of this computer; using a Chrome of our own instead";
inline constexpr const char* off_loopback_target =
    "Refusing the target's WebSocket address {}: it does not lead to this computer's loopback";
inline constexpr const char* foreign_target =
    "Refusing the target's WebSocket at {}: it belongs to another user of this computer";
inline constexpr const char* log_ready = "Chrome DevTools ready on its pipe";
inline constexpr const char* pipe_list_failed = "Cannot list the pages of the Chrome this program started";
inline constexpr const char* attach_failed = "CDP attach to the page failed";
inline constexpr const char* log_connecting = "CDP connecting to target";
inline constexpr const char* page_type = "page";

// Launch arguments
inline constexpr const char* profile_folder_name = "tavrin-chrome-cdp";
// With this switch the browser reads descriptor 3 and writes descriptor 4, the numbers
// PipeBrowser::start gives to its two pipe ends.
inline constexpr const char* arg_pipe = "--remote-debugging-pipe";
// Becomes one element of the argument vector, so a profile path with blanks needs no quotes.
inline constexpr const char* arg_profile = "--user-data-dir={}";
inline constexpr const char* arg_no_first_run = "--no-first-run";
inline constexpr const char* arg_no_default_check = "--no-default-browser-check";

// The private profile folder
inline constexpr const char* no_data_folder =
    "Cannot place the Chrome profile: no local data folder (set XDG_DATA_HOME or HOME)";
// The first slot takes the folder, the second one of the three reasons that follow.
inline constexpr const char* profile_unusable = "Refusing to use the Chrome profile folder {}: {}";
inline constexpr const char* profile_is_link = "it is a symbolic link";
inline constexpr const char* profile_not_folder = "it is not a folder";
inline constexpr const char* profile_foreign = "it belongs to another user";
inline constexpr const char* profile_create_failed = "Cannot create the Chrome profile folder {}: {}";

// Command exchange
inline constexpr const char* ws_closed = "CDP WebSocket closed";
inline constexpr const char* ws_error = "CDP WebSocket error: {}";
inline constexpr const char* command_failed = "CDP {}: {}";
// Takes the place of the reason in command_failed when the error reply has no text under
// "message".
inline constexpr const char* unknown_cdp_error = "unknown CDP error";
inline constexpr const char* no_reply = "CDP {}: no reply within {} s";
inline constexpr const char* js_error = "JS error: {}";
inline constexpr const char* unknown_js_error = "unknown error";
inline constexpr const char* undefined_value = "undefined";
inline constexpr const char* cancelled = "cancelled";

} // namespace tavrin::tools::cdp_texts
