// bench_llm_stream [CHUNKS] [ROUNDS]: events per second of stream_chat against a bare
// curl read of the same body over loopback. What is measured is the client: the fake
// writes a body built beforehand in large writes, so its own cost per event stays out of
// both figures. The bare read splits the body into lines and parses the JSON of every
// data line with the same library, which is the least a client can do with an event.
// Target: stream_chat reaches at least 80 % of the bare read's events per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "base/json.hpp"
#include "fake_llm.hpp"
#include "llm/stream.hpp"
#include "net/sse.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::testing::FakeAnswer;
using tavrin::testing::FakeLlm;

// The size of each write of the fake: the whole body goes out in a few large pieces.
constexpr size_t k_write_size = 256 * 1024;

FakeAnswer answer(size_t chunks)
{
    std::vector<std::string> payloads;
    payloads.reserve(chunks + 1);
    for (size_t i = 0; i < chunks; ++i)
        payloads.push_back(tavrin::testing::sse_text("tok" + std::to_string(i % 100) + " "));
    payloads.push_back(tavrin::testing::sse_finish("stop"));
    return FakeAnswer::sse(payloads).split(k_write_size);
}

// Events of one stream_chat run, counted by a receiving thread as they arrive.
size_t run_client(const FakeLlm& fake)
{
    auto [tx, rx] = tavrin::runtime::channel<tavrin::llm::StreamEvent>();
    size_t events = 0;
    std::jthread reader([&events, rx = std::move(rx)]() mutable {
        while (rx.recv())
            ++events;
    });
    auto r = tavrin::llm::stream_chat({fake.base_url(), "bench-model", "k"},
                                      {tavrin::llm::ChatMessage::text(tavrin::llm::Role::user, "go")}, std::nullopt,
                                      4096, std::move(tx));
    reader.join();
    if (!r)
        std::fprintf(stderr, "stream_chat failed: %s\n", r.error().message.c_str());
    return events;
}

struct BareCount {
    tavrin::net::LineFramer framer;
    size_t events = 0;
    size_t unreadable = 0;
};

size_t on_bare_write(char* data, size_t size, size_t n, void* user)
{
    auto* c = static_cast<BareCount*>(user);
    c->framer.feed(std::string_view(data, size * n), [c](std::string_view line) {
        if (!line.starts_with("data: "))
            return true;
        auto payload = line.substr(6);
        while (!payload.empty() && (payload.back() == '\r' || payload.back() == ' '))
            payload.remove_suffix(1);
        if (payload == "[DONE]")
            return true;
        auto value = tavrin::parse_json(payload);
        if (value && value->is_object())
            ++c->events;
        else
            ++c->unreadable;
        return true;
    });
    return size * n;
}

size_t run_bare(const FakeLlm& fake)
{
    BareCount count;
    CURL* easy = curl_easy_init();
    std::string url = fake.base_url() + "/chat/completions";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_bare_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &count);
    CURLcode rc = curl_easy_perform(easy);
    if (rc != CURLE_OK)
        std::fprintf(stderr, "bare read failed: %s\n", curl_easy_strerror(rc));
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (count.unreadable)
        std::fprintf(stderr, "bare read: %zu unreadable lines\n", count.unreadable);
    return count.events;
}

template<class F>
double rate(F&& run, size_t& events_out)
{
    auto t0 = Clock::now();
    events_out = run();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(events_out) / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    size_t chunks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    FakeLlm fake;
    FakeAnswer body = answer(chunks);

    double best_client = 0;
    double best_bare = 0;
    for (int round = 0; round < rounds; ++round) {
        size_t n = 0;
        fake.push(body);
        double client = rate([&] { return run_client(fake); }, n);
        std::printf("round %d  stream_chat  %zu events  %.0f events/s\n", round, n, client);
        fake.push(body);
        double bare = rate([&] { return run_bare(fake); }, n);
        std::printf("round %d  bare read    %zu events  %.0f events/s\n", round, n, bare);
        best_client = std::max(best_client, client);
        best_bare = std::max(best_bare, bare);
    }
    std::printf("best: stream_chat %.0f events/s, bare read %.0f events/s, ratio %.1f %% (target >= 80 %%)\n",
                best_client, best_bare, 100.0 * best_client / best_bare);
    return 0;
}
