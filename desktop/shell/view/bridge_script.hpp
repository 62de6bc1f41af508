#pragma once
// The script the shell injects at document start into the top frame of pages of the
// application's origin. It defines the frozen window.__TAVRIN_BRIDGE__ with
//   invoke(cmd, args)       a promise: resolves with the command's JSON result, rejects
//                           with its error string (a plain string, never an Error)
//   listen(event, handler)  a promise of the function that ends the subscription;
//                           handler receives each payload itself
// keeps the per-process token in its closure (every message carries it), and opens
// links with target "_blank" and an http, https, mailto or tel address through
// "plugin:shell|open" instead of navigating.
//
// The shell delivers events by calling dispatch_function(event, [payloads...]).
// A listener of "agent-event" asks the shell through "plugin:event|listen" for the
// running generation and hears nothing before the shell's answer,
// dispatch_function(event, [payloads...], true): from there on it hears every call.

#include <string>
#include <string_view>

namespace tavrin::shell {

inline constexpr std::string_view dispatch_function = "__tavrin_bridge_dispatch";

// The script with `token` built in.
std::string bridge_script(std::string_view token);

} // namespace tavrin::shell
