// Saves one session of 10,000 messages (user and assistant texts, tool calls and their
// results, every twentieth result over 8 KiB and so externalised), loads it three times,
// each in a fresh process of this program, then times python3 parsing each line of the
// same journal with json.loads. Prints the times, the journal's size, load / bare parse
// (target at most 1) and the loading process's peak resident size against the journal
// and its outputs, whole and as the load's own growth beyond the fresh process (target
// at most 1.3).
//
// Usage: bench_session_store [MESSAGES] [FOLDER]   (default 10000, a temporary folder; FOLDER is kept)
//        bench_session_store --load SESSION_FOLDER (one load; prints ms, RSS before, peak RSS)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "session/load.hpp"
#include "session/save.hpp"

namespace {

using namespace tavrin;
using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

std::vector<llm::ChatMessage> conversation(std::size_t count)
{
    std::vector<llm::ChatMessage> out;
    out.reserve(count);
    out.push_back(llm::ChatMessage::text(llm::Role::system, "You are a coding agent."));
    std::size_t n = 0;
    while (out.size() < count) {
        std::string tag = std::to_string(n++);
        out.push_back(
            llm::ChatMessage::text(llm::Role::user, "Please look at módulo " + tag + " and fix the failing test."));
        llm::ChatMessage call = llm::ChatMessage::text(llm::Role::assistant, "Reading the file first.");
        call.tool_calls = std::vector<llm::ToolCall>{
            llm::ToolCall{"call_" + tag, "function", {"read_file", R"({"path":"src/m)" + tag + R"(.cpp"})"}}};
        out.push_back(std::move(call));
        std::string output = "{\"output\":\"";
        std::size_t lines = n % 20 == 0 ? 400 : 12;
        for (std::size_t i = 0; i < lines; ++i)
            output += fmt::format("{:4}| int value_{} = compute({}); // 完成\\n", i + 1, i, i);
        output += "\",\"success\":true}";
        out.push_back(llm::ChatMessage::text(llm::Role::tool, std::move(output), "call_" + tag));
        out.push_back(llm::ChatMessage::text(llm::Role::assistant, "The test fails because value_" + tag +
                                                                       " is computed before the reset; moved it."));
    }
    out.resize(count);
    return out;
}

// Resident size now, in KiB (the VmRSS line of /proc/self/status).
long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

int load_once(const std::filesystem::path& folder)
{
    long before = resident_kib();
    auto t = Steady::now();
    auto loaded = persist::load_session(folder);
    double ms = ms_since(t);
    if (!loaded || !*loaded)
        return 1;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    fmt::print("{:.3f} {} {} {}\n", ms, before, usage.ru_maxrss, (*loaded)->session.messages.size());
    return 0;
}

struct LoadRun {
    double ms = 0;
    long before_kib = 0;
    long peak_kib = 0;
    std::size_t messages = 0;
};

bool load_in_fresh_process(const char* self, const std::filesystem::path& folder, LoadRun& run)
{
    std::string command = fmt::format("'{}' --load '{}'", self, folder.string());
    FILE* child = ::popen(command.c_str(), "r");
    if (!child)
        return false;
    int scanned = std::fscanf(child, "%lf %ld %ld %zu", &run.ms, &run.before_kib, &run.peak_kib, &run.messages);
    return ::pclose(child) == 0 && scanned == 4;
}

} // namespace

int main(int argc, char** argv)
{
    log::init({.output = log::Output::stderr_stream});
    if (argc == 3 && std::string_view(argv[1]) == "--load")
        return load_once(argv[2]);
    std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    std::filesystem::path root =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "tavrin-bench-session";
    // A folder named on the command line is kept afterwards, for profiling --load on it.
    const bool keep = argc > 2;
    std::filesystem::remove_all(root);
    std::filesystem::path folder = root / ".tavrin" / "sessions" / "bench";

    persist::AgentSession session;
    session.messages = conversation(count);
    session.layers = agent::MemoryLayers{};
    persist::Manifest manifest = persist::Manifest::create("bench", root);

    auto t0 = Steady::now();
    if (auto saved = persist::save_session(folder, session, manifest); !saved) {
        std::fprintf(stderr, "save failed: %s\n", saved.error().message.c_str());
        return 1;
    }
    double save_ms = ms_since(t0);

    // Best of three fresh processes, as for the bare parse; the highest peak.
    double load_ms = 1e300;
    long peak_kib = 0;
    long before_kib = 0;
    for (int round = 0; round < 3; ++round) {
        LoadRun run;
        if (!load_in_fresh_process(argv[0], folder, run)) {
            std::fprintf(stderr, "load failed\n");
            return 1;
        }
        if (run.messages != count) {
            std::fprintf(stderr, "loaded %zu of %zu messages\n", run.messages, count);
            return 1;
        }
        load_ms = std::min(load_ms, run.ms);
        peak_kib = std::max(peak_kib, run.peak_kib);
        before_kib = std::max(before_kib, run.before_kib);
    }

    std::filesystem::path journal = folder / "messages.jsonl";
    auto journal_bytes = std::filesystem::file_size(journal);
    std::size_t outputs = 0;
    std::uintmax_t output_bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder / "outputs"))
        if (e.is_regular_file()) {
            ++outputs;
            output_bytes += e.file_size();
        }
    const double stored_mib = static_cast<double>(journal_bytes + output_bytes) / (1024.0 * 1024.0);

    // The bare parse: python3 reads the lines and json.loads each, timed inside (best of
    // three) and as a whole process run.
    std::string script = "import json,sys,time\n"
                         "best=1e9\n"
                         "for _ in range(3):\n"
                         "  t=time.perf_counter()\n"
                         "  n=0\n"
                         "  with open(sys.argv[1],encoding='utf-8') as f:\n"
                         "    for line in f:\n"
                         "      line=line.strip()\n"
                         "      if line: json.loads(line); n+=1\n"
                         "  best=min(best,(time.perf_counter()-t)*1000)\n"
                         "print('%.3f %d'%(best,n))\n";
    std::string command = "python3 -c \"$TAVRIN_BENCH_SCRIPT\" '" + journal.string() + "'";
    ::setenv("TAVRIN_BENCH_SCRIPT", script.c_str(), 1);
    auto t2 = Steady::now();
    FILE* py = ::popen(command.c_str(), "r");
    if (!py) {
        std::fprintf(stderr, "python3 could not be started\n");
        return 1;
    }
    double py_parse_ms = 0;
    std::size_t py_lines = 0;
    int scanned = std::fscanf(py, "%lf %zu", &py_parse_ms, &py_lines);
    int status = ::pclose(py);
    double py_process_ms = ms_since(t2);
    if (scanned != 2 || status != 0 || py_lines != count) {
        std::fprintf(stderr, "python3 parse failed\n");
        return 1;
    }

    fmt::print("messages            {}\n", count);
    fmt::print("journal             {} bytes ({:.1f} MiB), {} outputs externalised ({:.1f} MiB)\n", journal_bytes,
               static_cast<double>(journal_bytes) / (1024.0 * 1024.0), outputs,
               static_cast<double>(output_bytes) / (1024.0 * 1024.0));
    fmt::print("save                {:.1f} ms\n", save_ms);
    fmt::print("load                {:.1f} ms (best of 3 fresh processes)\n", load_ms);
    fmt::print("python3 bare parse  {:.1f} ms (best of 3; the whole python3 -c run took {:.1f} ms)\n", py_parse_ms,
               py_process_ms);
    fmt::print("load / bare parse   {:.2f} (target <= 1)\n", load_ms / py_parse_ms);
    const double peak_mib = static_cast<double>(peak_kib) / 1024.0;
    const double grown_mib = static_cast<double>(peak_kib - before_kib) / 1024.0;
    fmt::print("peak RSS            {:.1f} MiB ({:.1f} MiB before the load)\n", peak_mib,
               static_cast<double>(before_kib) / 1024.0);
    // Both figures: the whole peak counts what a fresh process holds before any load
    // (its libraries), which dwarfs a small session; the growth is the load's own.
    fmt::print("peak RSS / stored   {:.2f} (journal and outputs {:.1f} MiB; the whole process)\n",
               peak_mib / stored_mib, stored_mib);
    fmt::print("growth / stored     {:.2f} (peak RSS less RSS before the load; target <= 1.3)\n",
               grown_mib / stored_mib);
    if (!keep)
        std::filesystem::remove_all(root);
    return 0;
}
