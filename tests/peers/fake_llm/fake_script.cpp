// Scripted answers of the fake chat-completions server: builders and the script reader.
#include "fake_llm.hpp"
#include "testing/script_field.hpp"

#include <algorithm>

namespace tavrin::testing {

namespace {

// Builds the answers that the fake server plays, either from C++ calls or from a JSON script. Both
// ways meet in the same helpers: a delta is wrapped into a chunk, dumped to a payload, framed as
// an SSE line and stored as one step of a FakeAnswer. The script reader picks the body form first,
// then lays status, headers and timing over it, and re-cuts the steps last. Nothing here does
// network work or keeps state between calls.
Json chunk_with_delta(Json delta, const std::string& finish_reason)
{
    Json choice = Json::object();
    choice["index"] = 0;
    choice["delta"] = std::move(delta);
    choice["finish_reason"] = finish_reason.empty() ? Json(nullptr) : Json(finish_reason);
    Json chunk = Json::object();
    chunk["id"] = "chatcmpl-fake";
    chunk["object"] = "chat.completion.chunk";
    chunk["choices"] = Json::array({std::move(choice)});
    return chunk;
}

Json tool_call_fragment(const Json& piece)
{
    Json call = Json::object();
    call["index"] = piece.value("index", 0);
    if (piece.contains("id"))
        call["id"] = piece["id"];
    // The type goes with the fragment that opens a call, known by its id or name. A later fragment
    // that carries just more arguments has an index and a function object, but no type.
    if (piece.contains("id") || piece.contains("name"))
        call["type"] = "function";
    Json fn = Json::object();
    if (piece.contains("name"))
        fn["name"] = piece["name"];
    if (piece.contains("arguments"))
        fn["arguments"] = piece["arguments"];
    if (!fn.empty())
        call["function"] = std::move(fn);
    return call;
}

Result<std::string> event_payload(const Json& event)
{
    // A string goes out unparsed, so a script can send broken JSON or a payload of its own shape.
    if (event.is_string())
        return event.get<std::string>();
    if (!event.is_object())
        return fail("an sse event is a string or an object");
    Json delta = Json::object();
    if (event.contains("content"))
        delta["content"] = event["content"];
    if (event.contains("tool_calls")) {
        if (!event["tool_calls"].is_array())
            return fail("\"tool_calls\" is a list");
        Json calls = Json::array();
        for (const auto& piece : event["tool_calls"]) {
            if (!piece.is_object())
                return fail("a tool call is an object");
            calls.push_back(tool_call_fragment(piece));
        }
        delta["tool_calls"] = std::move(calls);
    }
    // An absent reason becomes the empty string here, which chunk_with_delta() turns into a JSON
    // null, the mark of a stream that goes on.
    std::string finish = event.value("finish_reason", std::string());
    return dump_json(chunk_with_delta(std::move(delta), finish));
}

template<class T>
Result<T> field_or(const Json& obj, const char* key, T fallback)
{
    return script_field_or(obj, key, std::move(fallback), "answer");
}

} // namespace

std::string sse_line(const std::string& payload)
{
    return "data: " + payload + "\n\n";
}

std::string sse_text(const std::string& content, const std::string& finish_reason)
{
    Json delta = Json::object();
    delta["content"] = content;
    return dump_json(chunk_with_delta(std::move(delta), finish_reason));
}

std::string sse_finish(const std::string& finish_reason)
{
    return dump_json(chunk_with_delta(Json::object(), finish_reason));
}

std::string sse_tool_call(std::uint64_t index, const std::string& id, const std::string& name,
                          const std::string& arguments)
{
    Json piece = Json::object();
    piece["index"] = index;
    // Empty means absent, so one call can be streamed in parts: first index 0 with id, name and
    // the start of the arguments, then index 0 with both left empty and the rest of the arguments.
    if (!id.empty())
        piece["id"] = id;
    if (!name.empty())
        piece["name"] = name;
    piece["arguments"] = arguments;
    Json delta = Json::object();
    delta["tool_calls"] = Json::array({tool_call_fragment(piece)});
    return dump_json(chunk_with_delta(std::move(delta), ""));
}

FakeAnswer FakeAnswer::sse(const std::vector<std::string>& payloads, bool done)
{
    FakeAnswer a;
    for (const auto& p : payloads)
        a.steps.push_back({sse_line(p), {}});
    // The end mark is a step like the others, so split() can cut through it and a step delay
    // applies to it too.
    if (done)
        a.steps.push_back({sse_line("[DONE]"), {}});
    return a;
}

FakeAnswer FakeAnswer::plain(int status, std::string body, std::string content_type)
{
    FakeAnswer a;
    a.status = status;
    a.content_type = std::move(content_type);
    a.chunked = false;
    a.steps.push_back({std::move(body), {}});
    return a;
}

FakeAnswer FakeAnswer::completion(const std::string& content)
{
    Json message = Json::object();
    message["role"] = "assistant";
    message["content"] = content;
    Json choice = Json::object();
    choice["index"] = 0;
    choice["message"] = std::move(message);
    choice["finish_reason"] = "stop";
    Json body = Json::object();
    body["id"] = "chatcmpl-fake";
    body["object"] = "chat.completion";
    body["choices"] = Json::array({std::move(choice)});
    return plain(200, dump_json(body), "application/json");
}

std::string FakeAnswer::body() const
{
    std::string out;
    for (const auto& s : steps)
        out += s.bytes;
    return out;
}

FakeAnswer& FakeAnswer::split(size_t bytes, std::chrono::milliseconds delay)
{
    // The pieces are joined before the steps are cleared, so new cuts ignore the old borders and
    // the old delays are lost.
    std::string all = body();
    steps.clear();
    // Zero asks for a single piece. The lower bound of 1 keeps the step of the loop positive even
    // when the body is empty, in which case no step is made.
    if (bytes == 0)
        bytes = std::max<size_t>(all.size(), 1);
    // Ten bytes cut by 4 start at 0, 4 and 8 and give pieces of 4, 4 and 2, as substr stops at the
    // end.
    for (size_t pos = 0; pos < all.size(); pos += bytes)
        steps.push_back({all.substr(pos, bytes), delay});
    return *this;
}

FakeAnswer& FakeAnswer::header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Result<FakeAnswer> answer_from_json(const Json& v)
{
    if (!v.is_object())
        return fail("an answer is a JSON object");
    FakeAnswer a;
    auto delay = std::chrono::milliseconds(TRY(field_or<std::int64_t>(v, "delay_ms", 0)));
    // The first form found wins, in the order completion, sse, steps, body. With none of them the
    // answer is an empty plain body.
    if (v.contains("completion")) {
        a = FakeAnswer::completion(TRY(field_or<std::string>(v, "completion", "")));
    } else if (v.contains("sse")) {
        if (!v["sse"].is_array())
            return fail("\"sse\" is a list");
        std::vector<std::string> payloads;
        for (const auto& e : v["sse"])
            payloads.push_back(TRY(event_payload(e)));
        bool done = TRY(field_or<bool>(v, "done", true));
        a = FakeAnswer::sse(payloads, done);
    } else if (v.contains("steps")) {
        if (!v["steps"].is_array())
            return fail("\"steps\" is a list");
        for (const auto& s : v["steps"]) {
            if (!s.is_object())
                return fail("a step is an object");
            FakeStep step;
            // The text is appended count times: "ab" with count 3 gives "ababab". A count of zero
            // or less leaves the step empty, and repeat wins over bytes when both are given.
            if (s.contains("repeat"))
                for (std::int64_t n = TRY(field_or<std::int64_t>(s, "count", 1)); n > 0; --n)
                    step.bytes += TRY(field_or<std::string>(s, "repeat", ""));
            else
                step.bytes = TRY(field_or<std::string>(s, "bytes", ""));
            // The -1 stands for no delay given; the last loop replaces it with the answer's own
            // delay.
            step.delay = std::chrono::milliseconds(TRY(field_or<std::int64_t>(s, "delay_ms", -1)));
            a.steps.push_back(std::move(step));
        }
    } else {
        auto body = TRY(field_or<std::string>(v, "body", ""));
        a = FakeAnswer::plain(200, std::move(body), "text/plain");
    }
    // Status, type and headers must follow the body forms, because the builders above assign a
    // whole new answer and would wipe them.
    a.status = TRY(field_or<int>(v, "status", 200));
    if (v.contains("content_type"))
        a.content_type = TRY(field_or<std::string>(v, "content_type", ""));
    if (v.contains("headers")) {
        if (!v["headers"].is_object())
            return fail("\"headers\" is an object");
        for (auto it = v["headers"].begin(); it != v["headers"].end(); ++it) {
            if (!it.value().is_string())
                return fail("header values are strings");
            a.header(it.key(), it.value().get<std::string>());
        }
    }
    a.head_delay = std::chrono::milliseconds(TRY(field_or<std::int64_t>(v, "head_delay_ms", 0)));
    a.reset = TRY(field_or<bool>(v, "reset", false));
    a.hold = std::chrono::milliseconds(TRY(field_or<std::int64_t>(v, "hold_ms", 0)));
    // Splitting a plain body changes nothing on the wire, since the server sends its steps joined.
    if (auto split = TRY(field_or<std::int64_t>(v, "split", 0)); split > 0)
        a.split(static_cast<size_t>(split), delay);
    // A step delay of zero or less counts as unset and takes the general one, so no negative value
    // from the -1 default stays unless delay_ms is itself negative.
    for (auto& s : a.steps)
        if (s.delay.count() <= 0)
            s.delay = delay;
    return a;
}

Result<FakeScript> script_from_json(const Json& v)
{
    if (!v.is_object() || !v.contains("answers") || !v["answers"].is_array())
        return fail("a script is an object with an \"answers\" list");
    FakeScript script;
    for (const auto& a : v["answers"])
        script.answers.push_back(TRY(answer_from_json(a)));
    script.repeat_last = TRY(field_or<bool>(v, "repeat_last", false));
    return script;
}

std::string RecordedRequest::header(const std::string& lower_name) const
{
    // The first match wins when a header was sent twice. An absent header and an empty one both
    // give an empty string.
    for (const auto& [k, val] : headers)
        if (k == lower_name)
            return val;
    return {};
}

Json RecordedRequest::json() const
{
    auto parsed = parse_json(body);
    return parsed ? *parsed : Json(nullptr);
}

} // namespace tavrin::testing
