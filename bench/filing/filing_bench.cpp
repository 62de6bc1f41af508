// The first turn of a resumed long session, as a user meets it: send_message through the
// real dispatcher over a stored session of N messages and the fake model, which answers
// the condensation and then the turn at once.
//   filing: from the condensation request to the turn's request (the model answers at
//           once, so this is the filing of the removed history and what follows it), as
//           the process's CPU time and as wall time;
//   turn:   from the invoke to its answer, the session stored.
// Each run is a fresh process with a freshly written session; the sizes take turns. The
// filing goal compares CPU time: the work grows with the session, while the wall time
// of a few tens of milliseconds also holds whatever else the machine runs then (other
// programs' turns on the processor, and the disk's: the filing's saves wait on fsync).
// The reference is python3 parsing every line of the same journal with json.loads and
// writing it out again.
//
// Usage: bench_filing                      (both sizes, the reference, the goal lines)
//        bench_filing --turn MESSAGES [DIR] (one run; prints "FILING_MS TURN_MS
//                                            FILING_CPU_MS"; DIR, when given, holds the
//                                            run's folders and is kept)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch/bind_commands.hpp"
#include "base/log.hpp"
#include "fake_llm.hpp"
#include "probe_app.hpp"
#include "session/save.hpp"
#include "session/session_id.hpp"

namespace {

using namespace tavrin;
using Steady = std::chrono::steady_clock;
using llm::ChatMessage;
using llm::Role;

constexpr const char* session_id = "chat-1";

double ms_between(Steady::time_point a, Steady::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// What every thread of the process has run so far.
double process_cpu_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Turns of a working session: a request, a tool call and its result, an answer with a
// decision line, some of them in Chinese.
std::vector<ChatMessage> conversation(std::size_t count)
{
    std::vector<ChatMessage> out;
    out.reserve(count);
    out.push_back(ChatMessage::text(Role::system, "You are a coding agent."));
    for (std::size_t n = 0; out.size() < count; ++n) {
        const std::string tag = std::to_string(n);
        out.push_back(ChatMessage::text(Role::user, n % 3 == 0 ? "请检查模块 " + tag + " 的登录问题并修复测试"
                                                               : "Please look at module " + tag +
                                                                     " and fix the failing parser test."));
        ChatMessage call = ChatMessage::text(Role::assistant, "Reading the file first.");
        call.tool_calls = std::vector<llm::ToolCall>{
            llm::ToolCall{"call_" + tag, "function", {"read_file", R"({"path":"src/module)" + tag + R"(.cpp"})"}}};
        out.push_back(std::move(call));
        std::string output;
        for (int i = 0; i < 12; ++i)
            output += fmt::format("{:4}| int value_{} = compute({}); // checked\n", i + 1, i, i);
        out.push_back(ChatMessage::text(Role::tool, std::move(output), "call_" + tag));
        out.push_back(ChatMessage::text(Role::assistant, "Found it.\n- moved the reset of value_" + tag +
                                                             " before the parse in src/module" + tag +
                                                             ".cpp\n"
                                                             "The parser test passes now."));
    }
    out.resize(count);
    return out;
}

bool write_session(const std::filesystem::path& root, std::size_t count)
{
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "work");
    persist::AgentSession session;
    session.messages = conversation(count);
    session.layers = agent::MemoryLayers{};
    persist::Manifest manifest = persist::Manifest::create(session_id, (root / "work").string());
    auto saved = persist::save_session(*persist::session_dir(root / "work", session_id), session, manifest);
    if (!saved)
        std::fprintf(stderr, "save failed: %s\n", saved.error().message.c_str());
    return saved.has_value();
}

int one_turn(std::size_t count, const char* kept_root)
{
    char pattern[] = "/tmp/tavrin-bench-filing-XXXXXX";
    if (!kept_root && !::mkdtemp(pattern))
        return 1;
    const std::filesystem::path root = kept_root ? kept_root : pattern;
    if (!write_session(root, count))
        return 1;

    testing::FakeLlm fake;
    fake.push(testing::FakeAnswer::completion("- the user fixed many parser tests"));
    fake.push(testing::FakeAnswer::sse({testing::sse_text("Done."), testing::sse_finish("stop")}));
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Steady::time_point> arrivals;
    std::vector<double> arrivals_cpu;
    std::optional<app::InvokeAnswer> answer;
    fake.on_arrival([&](size_t) {
        const double cpu = process_cpu_ms();
        std::lock_guard lock(mutex);
        arrivals.push_back(Steady::now());
        arrivals_cpu.push_back(cpu);
    });
    std::ofstream(root / "config" / "config.toml")
        << "llm_api_base = \"" << fake.base_url() << "\"\nllm_model = \"deepseek-chat\"\nllm_api_key = \"sk-bench\"\n";
    ::setenv("TAVRIN_CONFIG_DIR", (root / "config").c_str(), 1);
    for (const char* name :
         {"TAVRIN_LLM_API_KEY", "OPENAI_API_KEY", "TAVRIN_LLM_API_BASE", "OPENAI_API_BASE", "TAVRIN_LLM_MODEL"})
        ::unsetenv(name);

    Steady::time_point answered;
    {
        probe::ProbeApp app((root / "work").string(), app::build_command_table(), [](const std::string&) {});
        Json args{{"message", "next step"}, {"chatSessionId", session_id}, {"planMode", "off"}};
        const auto started = Steady::now();
        app::dispatch_invoke(*app.dispatcher, {"send_message", std::move(args),
                                               app::Responder("send_message", [&](app::InvokeAnswer got) {
                                                   std::lock_guard lock(mutex);
                                                   answered = Steady::now();
                                                   answer = std::move(got);
                                                   cv.notify_all();
                                               })});
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return answer.has_value(); });
        if (!answer->ok || arrivals.size() != 2) {
            std::fprintf(stderr, "turn failed: %s, %zu requests\n", dump_json(answer->to_json()).c_str(),
                         arrivals.size());
            return 1;
        }
        fmt::print("{:.3f} {:.3f} {:.3f}\n", ms_between(arrivals[0], arrivals[1]), ms_between(started, answered),
                   arrivals_cpu[1] - arrivals_cpu[0]);
    }
    if (!kept_root)
        std::filesystem::remove_all(root);
    return 0;
}

struct Run {
    double filing_ms = 0;
    double turn_ms = 0;
    double filing_cpu_ms = 0;
};

bool run_in_fresh_process(const char* self, std::size_t count, Run& run)
{
    const std::string command = fmt::format("'{}' --turn {}", self, count);
    FILE* child = ::popen(command.c_str(), "r");
    if (!child)
        return false;
    const int scanned = std::fscanf(child, "%lf %lf %lf", &run.filing_ms, &run.turn_ms, &run.filing_cpu_ms);
    return ::pclose(child) == 0 && scanned == 3;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// python3 reading every line of the journal with json.loads and writing them out again.
double parse_rewrite_ms(const std::filesystem::path& journal)
{
    const std::filesystem::path script = journal.parent_path() / "parse_rewrite.py";
    std::ofstream(script) << "import json, sys, time\n"
                             "t = time.perf_counter()\n"
                             "rows = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]\n"
                             "with open(sys.argv[1] + '.py', 'w', encoding='utf-8') as f:\n"
                             "    f.write(''.join(json.dumps(r, ensure_ascii=False) + '\\n' for r in rows))\n"
                             "print((time.perf_counter() - t) * 1000)\n";
    FILE* child = ::popen(fmt::format("python3 '{}' '{}'", script.string(), journal.string()).c_str(), "r");
    if (!child)
        return -1;
    double ms = -1;
    if (std::fscanf(child, "%lf", &ms) != 1)
        ms = -1;
    return ::pclose(child) == 0 ? ms : -1;
}

void goal(std::string_view name, double ratio, double target)
{
    fmt::print("goal {}: {:.2f} (target {}) {}\n", name, ratio, target, ratio <= target ? "met" : "not met");
}

} // namespace

int main(int argc, char** argv)
{
    log::init({.output = log::Output::stderr_stream});
    if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == "--turn")
        return one_turn(std::strtoul(argv[2], nullptr, 10), argc == 4 ? argv[3] : nullptr);

    constexpr int rounds = 5;
    std::vector<double> filing_small, filing_large, cpu_small, cpu_large, turn_large, reference;
    for (int round = 0; round < rounds; ++round) {
        Run small, large;
        if (!run_in_fresh_process(argv[0], 10000, small) || !run_in_fresh_process(argv[0], 100000, large))
            return 1;
        filing_small.push_back(small.filing_ms);
        filing_large.push_back(large.filing_ms);
        cpu_small.push_back(small.filing_cpu_ms);
        cpu_large.push_back(large.filing_cpu_ms);
        turn_large.push_back(large.turn_ms);
        fmt::print("round {}: filing 10k {:.1f} ms ({:.1f} ms CPU), 100k {:.1f} ms ({:.1f} ms CPU); first turn 100k "
                   "{:.1f} ms\n",
                   round + 1, small.filing_ms, small.filing_cpu_ms, large.filing_ms, large.filing_cpu_ms,
                   large.turn_ms);
    }
    fmt::print("filing 100k vs 10k: {:.2f} in CPU time, {:.2f} in wall time (medians)\n",
               median(cpu_large) / median(cpu_small), median(filing_large) / median(filing_small));
    char pattern[] = "/tmp/tavrin-bench-filing-ref-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::filesystem::path root = pattern;
    if (!write_session(root, 100000))
        return 1;
    const auto journal = *persist::session_dir(root / "work", session_id) / "messages.jsonl";
    for (int round = 0; round < rounds; ++round)
        reference.push_back(parse_rewrite_ms(journal));
    fmt::print("journal of 100,000 messages: {} bytes; python3 parse and rewrite {:.1f} ms\n",
               std::filesystem::file_size(journal), median(reference));
    std::filesystem::remove_all(root);
    if (median(reference) <= 0)
        return 1;

    goal("filing-100k-vs-10k", median(cpu_large) / median(cpu_small), 12);
    goal("first-turn-100k-vs-parse-rewrite", median(turn_large) / median(reference), 1.5);
    return 0;
}
