#pragma once
// Loopback ports for tests that need a peer, or the lack of one.

namespace tavrin::testing {

// A port on 127.0.0.1 that nothing listened on a moment ago (bound, then let go):
// a connection to it is refused, and a test peer may start on it. 0 when none was had.
int unused_loopback_port();

} // namespace tavrin::testing
