// bench_llm_stream [CHUNKS] [ROUNDS]: events per second of stream_chat against a bare
// curl read of the same body over loopback. The fake writes every SSE event on its own,
// as a model server does; the bare read only splits the body into lines and counts the
// data lines. Target: stream_chat reaches at least 80 % of the bare read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "fake_llm.hpp"
#include "llm/stream.hpp"
#include "net/sse.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::testing::FakeAnswer;
using tavrin::testing::FakeLlm;

FakeAnswer answer(size_t chunks)
{
    std::vector<std::string> payloads;
    payloads.reserve(chunks);
    for (size_t i = 0; i < chunks; ++i)
        payloads.push_back(tavrin::testing::sse_text("tok" + std::to_string(i % 100) + " "));
    return FakeAnswer::sse(payloads);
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
                                      {tavrin::llm::ChatMessage::text(tavrin::llm::Role::user, "go")}, std::nullopt, 4096,
                                      std::move(tx));
    reader.join();
    if (!r)
        std::fprintf(stderr, "stream_chat failed: %s\n", r.error().message.c_str());
    return events;
}

struct BareCount {
    tavrin::net::LineFramer framer;
    size_t lines = 0;
};

size_t on_bare_write(char* data, size_t size, size_t n, void* user)
{
    auto* c = static_cast<BareCount*>(user);
    c->framer.feed(std::string_view(data, size * n), [c](std::string_view line) {
        if (line.starts_with("data: "))
            ++c->lines;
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
    return count.lines;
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
        std::printf("round %d  bare read    %zu lines   %.0f events/s\n", round, n, bare);
        best_client = std::max(best_client, client);
        best_bare = std::max(best_bare, bare);
    }
    std::printf("best: stream_chat %.0f events/s, bare read %.0f events/s, ratio %.1f %% (target >= 80 %%)\n", best_client,
                best_bare, 100.0 * best_client / best_bare);
    return 0;
}
