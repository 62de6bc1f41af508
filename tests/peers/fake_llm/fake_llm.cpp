// The fake chat-completions server: cpp-httplib on 127.0.0.1, answers from a queue.
#include "fake_llm.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "base/text.hpp"

namespace tavrin::testing {

namespace {

// Answers chat-completion requests on a loopback port from a queue that the owner fills. httplib
// calls handle() on its own threads: it records the request, reports its arrival, takes the next
// answer and plays it with its delays. One mutex guards the queue, the records, the callback and
// the stop flag, which the owner's thread and the serving threads share. The constructor returns
// once the server runs; stop() wakes held answers first, then ends the server and joins its
// thread.
constexpr const char* no_answer_left = "fake-llm: no scripted answer left";

} // namespace

struct FakeLlm::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::deque<FakeAnswer> queue;
    bool repeat_last = false;
    std::optional<FakeAnswer> last;
    std::vector<RecordedRequest> recorded;
    std::function<void(size_t)> arrival;

    // Waits `d` unless the server is stopping; false when it is.
    bool pause(std::chrono::milliseconds d)
    {
        if (d.count() <= 0)
            return true;
        // The flag is tested under the lock, so a stop set before the wait ends it at once.
        // wait_for is false when the whole time passed, hence the negation.
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, d, [this] { return stopping; });
    }

    FakeAnswer next_answer()
    {
        std::lock_guard lock(mutex);
        if (!queue.empty()) {
            FakeAnswer a = std::move(queue.front());
            queue.pop_front();
            last = a;
            return a;
        }
        if (repeat_last && last)
            return *last;
        return FakeAnswer::plain(500, no_answer_left);
    }

    void handle(const httplib::Request& req, httplib::Response& res)
    {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.path;
        for (const auto& [k, v] : req.headers)
            rec.headers.emplace_back(ascii_lower(k), v);
        rec.body = req.body;
        // Copied under the lock but called after its release: a callback that used push() or
        // requests() would otherwise deadlock on the same mutex.
        std::function<void(size_t)> told;
        size_t count = 0;
        {
            std::lock_guard lock(mutex);
            recorded.push_back(std::move(rec));
            told = arrival;
            count = recorded.size();
        }
        if (told)
            told(count);
        // Placed after the recording and before next_answer(), so a request for another path is
        // counted but uses up no answer.
        if (req.method != "POST" || !req.path.ends_with("/chat/completions")) {
            res.status = 404;
            res.set_content("fake-llm: unknown path", "text/plain");
            return;
        }
        // httplib runs the content provider after handle() has returned, so the lambda must share
        // ownership of the answer.
        auto answer = std::make_shared<FakeAnswer>(next_answer());
        if (!pause(answer->head_delay))
            return;
        res.status = answer->status;
        for (const auto& [k, v] : answer->headers)
            res.set_header(k, v);
        if (!answer->chunked) {
            res.set_content(answer->body(), answer->content_type);
            return;
        }
        res.set_chunked_content_provider(answer->content_type, [this, answer](size_t, httplib::DataSink& sink) {
            for (const auto& step : answer->steps) {
                if (!pause(step.delay))
                    return false;
                // A zero-length chunk would mark the end of a chunked body, so an empty step
                // contributes its delay alone.
                if (!step.bytes.empty() && !sink.write(step.bytes.data(), step.bytes.size()))
                    return false;
            }
            // Returning false drops the connection without the closing chunk. This comes before
            // the hold, so a reset answer is not held.
            if (answer->reset)
                return false;
            if (!pause(answer->hold))
                return false;
            sink.done();
            return true;
        });
    }
};

FakeLlm::FakeLlm(int port) : m_impl(std::make_unique<Impl>())
{
    auto* impl = m_impl.get();
    // One request per connection: a kept-alive idle connection would hold stop() for its time-out.
    impl->server.set_keep_alive_max_count(1);
    impl->server.Post(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
    impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
    if (port == 0)
        impl->port = impl->server.bind_to_any_port("127.0.0.1");
    else
        impl->port = impl->server.bind_to_port("127.0.0.1", port) ? port : -1;
    // Thrown before the thread starts: the destructor does not run after a throwing constructor,
    // and destroying a joinable std::thread ends the process.
    if (impl->port <= 0)
        throw std::runtime_error("fake-llm: cannot listen on 127.0.0.1");
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // httplib's stop() does nothing to a server that is not running yet, so an early stop() could
    // wait in join() for good.
    while (!impl->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeLlm::~FakeLlm()
{
    stop();
}

void FakeLlm::stop()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    // Held answers must wake before the join, because the listen call returns only after its
    // workers finish.
    m_impl->wake.notify_all();
    m_impl->server.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

int FakeLlm::port() const
{
    return m_impl->port;
}

std::string FakeLlm::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_impl->port) + "/v1";
}

void FakeLlm::push(FakeAnswer answer)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->queue.push_back(std::move(answer));
}

void FakeLlm::set_script(FakeScript script)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->queue.assign(std::make_move_iterator(script.answers.begin()),
                         std::make_move_iterator(script.answers.end()));
    m_impl->repeat_last = script.repeat_last;
}

std::vector<RecordedRequest> FakeLlm::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded;
}

void FakeLlm::on_arrival(std::function<void(size_t)> told)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->arrival = std::move(told);
}

size_t FakeLlm::request_count() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded.size();
}

} // namespace tavrin::testing
