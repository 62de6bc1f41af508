#pragma once
// A scriptable OpenAI-compatible chat-completions server on 127.0.0.1, for tests and
// end-to-end runs. Every POST whose path ends in "/chat/completions" takes the next
// scripted answer (one per attempt); every request is recorded.
//
//   tavrin::testing::FakeLlm fake;                 // port 0: the system picks one
//   fake.push(FakeAnswer::sse({sse_text("Hel"), sse_text("lo")}));
//   ... base = fake.base_url() ...                  // "http://127.0.0.1:PORT/v1"
//   auto seen = fake.requests();
//
// Script file (tavrin-fake-llm --script FILE), one JSON object:
//   {"answers": [ANSWER, ...], "repeat_last": false}
// When the answers are used up the last one is played again if "repeat_last" is true,
// else the answer is 500 "fake-llm: no scripted answer left". ANSWER is an object:
//   "status"        HTTP status, default 200
//   "headers"       {"retry-after": "7", ...} extra response headers
//   "content_type"  default "text/event-stream" (for "sse"), "application/json"
//                   (for "completion"), else "text/plain"
//   "head_delay_ms" wait before anything is sent (to provoke client time-outs)
//   the body, one of:
//     "body": "TEXT"                       sent as it stands
//     "completion": "TEXT"                 a non-streaming answer whose first choice
//                                          holds TEXT as its message content
//     "sse": [EVENT, ...]                  one "data: {chunk}\n\n" line per EVENT, then
//                                          "data: [DONE]\n\n" unless "done" is false;
//                                          EVENT is a string (the raw payload) or
//                                          {"content": "...", "finish_reason": "...",
//                                           "tool_calls": [{"index": 0, "id": "...",
//                                           "name": "...", "arguments": "..."}]}
//                                          (any key may be left out)
//     "steps": [STEP, ...]                 the body as given pieces: {"bytes": "TEXT"}
//                                          or {"repeat": "x", "count": N}, each with an
//                                          optional "delay_ms" before it
//   "split"         re-cut the body into pieces of this many bytes (0: one piece per
//                   EVENT/STEP; applies to "sse" and "steps")
//   "delay_ms"      wait before every piece (when a step has no delay of its own)
//   "reset"         true: drop the connection after the last piece without ending the
//                   body (the client sees a broken transfer)
//   "hold_ms"       keep the connection open this long after the last piece before
//                   ending the body (for "hold-open after [DONE]")
// Bodies of "sse" and "steps" go out with chunked transfer encoding, piece by piece.
// Every connection serves one request ("Connection: close"), so stop() never waits on
// a client's idle kept-alive connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::testing {

struct FakeStep {
    std::string bytes;
    std::chrono::milliseconds delay{0};
};

struct FakeAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type = "text/event-stream";
    std::chrono::milliseconds head_delay{0};
    bool chunked = true;         // steps go out piece by piece; false: one plain body
    std::vector<FakeStep> steps; // the body
    bool reset = false;
    std::chrono::milliseconds hold{0};

    // SSE lines from raw payloads (see sse_text, sse_tool_call), then "[DONE]" if `done`.
    static FakeAnswer sse(const std::vector<std::string>& payloads, bool done = true);
    // A plain (not chunked) body.
    static FakeAnswer plain(int status, std::string body, std::string content_type = "text/plain");
    // A non-streaming answer with `content` as the first choice's message content.
    static FakeAnswer completion(const std::string& content);

    // Re-cuts the body into pieces of `bytes` bytes, each after `delay`.
    FakeAnswer& split(size_t bytes, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    FakeAnswer& header(std::string name, std::string value);
    [[nodiscard]] std::string body() const;
};

// Payloads of one stream chunk (a single choice).
std::string sse_text(const std::string& content, const std::string& finish_reason = "");
std::string sse_finish(const std::string& finish_reason);
std::string sse_tool_call(std::uint64_t index, const std::string& id, const std::string& name,
                          const std::string& arguments);
// An SSE line of a payload: "data: PAYLOAD\n\n".
std::string sse_line(const std::string& payload);

// Reads one ANSWER object / a whole script of the format above.
Result<FakeAnswer> answer_from_json(const Json& value);
struct FakeScript {
    std::vector<FakeAnswer> answers;
    bool repeat_last = false;
};
Result<FakeScript> script_from_json(const Json& value);

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    std::string body;

    [[nodiscard]] std::string header(const std::string& lower_name) const;
    // The body parsed as JSON (null when it is not JSON).
    [[nodiscard]] Json json() const;
};

class FakeLlm {
public:
    // Listens on 127.0.0.1:`port` (0: any free port); throws if it cannot listen.
    explicit FakeLlm(int port = 0);
    ~FakeLlm();
    FakeLlm(const FakeLlm&) = delete;
    FakeLlm& operator=(const FakeLlm&) = delete;

    [[nodiscard]] int port() const;
    [[nodiscard]] std::string base_url() const; // "http://127.0.0.1:PORT/v1"

    void push(FakeAnswer answer);
    void set_script(FakeScript script); // replaces the queue
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] size_t request_count() const;
    // Called on the serving thread with the count so far as each request arrives,
    // before its answer is chosen or held.
    void on_arrival(std::function<void(size_t count)> told);

    // Stops listening and wakes every held answer; the destructor calls it.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tavrin::testing
