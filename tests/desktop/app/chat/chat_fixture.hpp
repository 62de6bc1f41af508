/*
 * Points a TestApp at a local fake model server through config.toml and drives turns against it. A
 * test queues answers on the fake, then calls send, which returns when the dispatcher does, or
 * send_async when it has to act during the turn. Afterwards it reads the sink's events, the bodies
 * the fake received, the journal under work, or the session held in memory. The two polling
 * helpers give up after ten seconds and return false, so a caller has to check their result.
 */
#pragma once
// The chat tests' application: a configuration over the fake model, send_message through
// the dispatcher, and readers of what came out (events, requests, session files).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "app_test_support.hpp"
#include "fake_llm.hpp"
#include "session/session_id.hpp"

namespace tavrin::app::test {

using namespace std::chrono_literals;
using tavrin::testing::FakeAnswer;
using tavrin::testing::ScopedEnv;

// An empty second piece is left out: text_answer("hi") streams one text chunk and the stop chunk,
// while two pieces make three chunks.
inline FakeAnswer text_answer(const std::string& a, const std::string& b = "")
{
    std::vector<std::string> chunks{tavrin::testing::sse_text(a)};
    if (!b.empty())
        chunks.push_back(tavrin::testing::sse_text(b));
    chunks.push_back(tavrin::testing::sse_finish("stop"));
    return FakeAnswer::sse(chunks);
}

inline FakeAnswer tool_answer(const std::string& id, const std::string& name, const std::string& arguments)
{
    return FakeAnswer::sse(
        {tavrin::testing::sse_tool_call(0, id, name, arguments), tavrin::testing::sse_finish("tool_calls")});
}

// A model answer that takes long enough for the test to act while it is awaited.
inline FakeAnswer slow_answer()
{
    FakeAnswer answer = text_answer("never", " seen");
    answer.head_delay = 600s; // only a stop ends it
    return answer;
}

inline const std::string png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB";

struct Chat {
    // Declared first, so it is in force before app is constructed and outlives it.
    tavrin::testing::NoModelOverrides no_model_overrides;
    TestApp app;
    tavrin::testing::FakeLlm fake;
    // Initialised from app.dir, so it has to stay declared after app.
    std::filesystem::path work = app.dir.path() / "work";

    Chat() { write_config("llm_api_key = \"sk-test\"\n"); }

    // Replaces the whole file, so a second call drops the earlier extra. The extra text follows
    // two top-level keys and may open a table; further top-level keys must come before that table.
    void write_config(const std::string& extra) const
    {
        std::filesystem::create_directories(app.config_dir());
        std::ofstream(app.config_dir() / "config.toml")
            << "llm_api_base = \"" << fake.base_url() << "\"\nllm_model = \"deepseek-chat\"\n"
            << extra;
    }

    InvokeAnswer send(Json args)
    {
        if (!args.contains("planMode"))
            args["planMode"] = "off";
        return app("send_message", dump_json(args));
    }
    std::future<InvokeAnswer> send_async(Json args)
    {
        // The task uses this Chat, so the Chat must outlive it. A future from std::async waits in
        // its destructor, so dropping the result at once turns the call into a blocking one.
        return std::async(std::launch::async, [this, args = std::move(args)] { return send(args); });
    }

    std::vector<Json> payloads()
    {
        std::vector<Json> out;
        for (const auto& [name, payload] : app.sink->events())
            out.push_back(*parse_json(payload));
        return out;
    }
    std::vector<std::string> types()
    {
        std::vector<std::string> out;
        for (const auto& p : payloads())
            out.push_back(p["type"].get<std::string>());
        return out;
    }
    bool wait_for_count(const std::string& type, std::size_t count)
    {
        // Counts from the sink's first event, not from this call: waiting for a second "done"
        // needs count 2. More than count also succeeds.
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(5ms)) {
            auto t = types();
            if (static_cast<std::size_t>(std::count(t.begin(), t.end(), type)) >= count)
                return true;
        }
        return false;
    }
    bool wait_for_requests(std::size_t count)
    {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(5ms))
            if (fake.request_count() >= count)
                return true;
        return false;
    }

    // "role:first text" of each message the model got in request `i`.
    std::vector<std::string> request_shape(std::size_t i)
    {
        std::vector<std::string> out;
        const Json body = fake.requests().at(i).json();
        for (const auto& m : body["messages"]) {
            std::string text;
            if (m["content"].is_string())
                text = m["content"].get<std::string>();
            else if (m["content"].is_array())
                for (const auto& part : m["content"])
                    if (part["type"] == "text") {
                        text = part["text"].get<std::string>();
                        break;
                    }
            out.push_back(m["role"].get<std::string>() + ":" + (m["role"] == "system" ? "" : text));
        }
        return out;
    }

    std::filesystem::path folder(const std::string& id) const { return *persist::session_dir(work, id); }

    // The journal's records without their time stamps.
    std::vector<Json> journal(const std::string& id) const
    {
        // A missing journal gives an empty list. Without the stamps, two readings of an unchanged
        // journal compare equal.
        std::vector<Json> out;
        std::ifstream in(folder(id) / "messages.jsonl");
        for (std::string line; std::getline(in, line);) {
            Json record = *parse_json(line);
            record.erase("ts");
            out.push_back(std::move(record));
        }
        return out;
    }

    std::optional<persist::AgentSession> in_memory(const std::string& id)
    {
        // Looking means taking the session out, so a copy is put back for the next turn to find.
        auto lease = app.states().sessions.take(id);
        auto session = lease.session;
        if (session)
            lease.put_back(*session);
        return session;
    }
};

// With nullopt the key is absent altogether, which makes a turn without a stored session.
inline Json msg(const std::string& text, std::optional<std::string> chat_id = "chat-1")
{
    Json args{{"message", text}};
    if (chat_id)
        args["chatSessionId"] = *chat_id;
    return args;
}

} // namespace tavrin::app::test
