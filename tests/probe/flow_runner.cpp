/*
 * Reads JSON directives line by line and runs them in order on the calling thread, stopping at the
 * first that fails. run_flow parses each line and hands it to Flow::run, which starts a command
 * through the dispatcher or blocks until an event, an answer, a file line or a delay. Commands may
 * answer from other threads, so their callbacks share two mutex-guarded objects with the flow:
 * AnswerCounter for the total still open and AnswerLog for the answers of each command. At the end
 * of the input, run_flow waits for the total to reach zero.
 */
#include "flow_runner.hpp"

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/text.hpp"

namespace tavrin::probe {

namespace {

constexpr std::chrono::milliseconds default_event_wait{10000};

// How many answers each command has had, and how many of them a wait took already.
class AnswerLog {
public:
    // Waits for different commands share one condition variable, so all waiters are woken and each
    // checks its own command's counts again.
    void answered(const std::string& command)
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_answers[command];
        }
        m_cv.notify_all();
    }
    // Answers that came before the call count too. After two answers of one command, two waits
    // return at once and a third blocks until answer three. A time-out leaves m_taken as it was,
    // so a late answer is still there for the next wait.
    bool wait_next(const std::string& command, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, timeout, [&] { return m_answers[command] > m_taken[command]; }))
            return false;
        ++m_taken[command];
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, size_t> m_answers;
    std::map<std::string, size_t> m_taken;
};

class Flow {
public:
    Flow(ProbeApp& app, const LineSink& print)
        : m_app(app), m_print(print), m_answers(std::make_shared<AnswerCounter>())
    {
    }

    // An empty text when the line ran, else the failure.
    std::string run(const Json& directive)
    {
        // The keys are tried in a fixed order and the first one present decides: an object with
        // both invoke and sleep_ms only invokes.
        if (!directive.is_object())
            return "a directive is a JSON object";
        if (auto it = directive.find("invoke"); it != directive.end()) {
            if (!it->is_string())
                return "invoke takes a command name";
            Json args = directive.contains("args") ? directive["args"] : Json::object();
            // Success here means the command was dispatched. An err answer is printed like any
            // other and does not fail the flow.
            invoke(it->get<std::string>(), std::move(args));
            return {};
        }
        if (auto it = directive.find("wait_event"); it != directive.end()) {
            if (!it->is_string())
                return "wait_event takes an event type";
            auto timeout = number(directive, "timeout_ms", default_event_wait.count());
            if (!timeout)
                return "timeout_ms takes a non-negative integer";
            if (!m_app.events->wait_for_event(it->get<std::string>(), std::chrono::milliseconds(*timeout)))
                return fmt::format("wait_event {}: none within {} ms", it->get<std::string>(), *timeout);
            return {};
        }
        if (auto it = directive.find("wait_answer"); it != directive.end()) {
            if (!it->is_string())
                return "wait_answer takes a command name";
            auto timeout = number(directive, "timeout_ms", default_event_wait.count());
            if (!timeout)
                return "timeout_ms takes a non-negative integer";
            if (!m_log->wait_next(it->get<std::string>(), std::chrono::milliseconds(*timeout)))
                return fmt::format("wait_answer {}: none within {} ms", it->get<std::string>(), *timeout);
            return {};
        }
        // Without a remember key this passes a JSON null, so the command still gets
        // "remember":null. The plan answer below passes nullopt, which leaves the key out.
        if (auto it = directive.find("answer_confirm"); it != directive.end())
            return answer(*it, "confirm_request", "respond_confirmation",
                          directive.contains("remember") ? directive["remember"] : Json());
        if (auto it = directive.find("answer_plan"); it != directive.end())
            return answer(*it, "plan_proposed", "respond_plan", std::nullopt);
        if (auto it = directive.find("wait_file"); it != directive.end()) {
            auto line = directive.find("line");
            if (!it->is_string() || line == directive.end() || !line->is_string())
                return "wait_file takes a path and a line";
            auto timeout = number(directive, "timeout_ms", default_event_wait.count());
            if (!timeout)
                return "timeout_ms takes a non-negative integer";
            if (!wait_for_line(it->get<std::string>(), line->get<std::string>(), std::chrono::milliseconds(*timeout)))
                return fmt::format("wait_file {}: no line \"{}\" within {} ms", it->get<std::string>(),
                                   line->get<std::string>(), *timeout);
            return {};
        }
        if (directive.contains("sleep_ms")) {
            auto ms = number(directive, "sleep_ms", 0);
            if (!ms)
                return "sleep_ms takes a non-negative integer";
            std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
            return {};
        }
        return "unknown directive " + dump_json(directive);
    }

    AnswerCounter& answers() { return *m_answers; }

private:
    // A missing key gives the fallback; a value of the wrong kind gives nullopt, which the caller
    // reports. So 0 and 250 pass, while -1, 2.5 and "250" are refused.
    static std::optional<std::int64_t> number(const Json& directive, const char* key, std::int64_t fallback)
    {
        auto it = directive.find(key);
        if (it == directive.end())
            return fallback;
        if (!it->is_number_integer() || it->get<std::int64_t>() < 0)
            return std::nullopt;
        return it->get<std::int64_t>();
    }

    // Another process writes the file: read it again until the line is there.
    static bool wait_for_line(const std::string& path, const std::string& wanted, std::chrono::milliseconds timeout)
    {
        // The deadline is checked after a full read, so a timeout of 0 still looks at the file
        // once. A file that does not exist yet simply yields no lines and is tried again.
        auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::ifstream in(path, std::ios::binary);
            for (std::string line; std::getline(in, line);)
                if (line == wanted)
                    return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void invoke(const std::string& command, Json args)
    {
        // Must come before the dispatch: a sync command answers inside dispatch_invoke, and its
        // answered() would otherwise decrement an unsigned zero.
        m_answers->started();
        // The callback holds copies and shared pointers, not this, because an answer can arrive
        // after run_flow has given up and destroyed the Flow.
        app::Responder responder(command,
                                 [print = m_print, answers = m_answers, log = m_log, command](app::InvokeAnswer got) {
            Json line = Json::object();
            line["invoke"] = command;
            line[got.ok ? "ok" : "err"] = std::move(got.value);
            // Print first, then count: once wait_answer or the final wait returns, the line of the
            // answer it waited for has already gone to the sink.
            print(dump_json(line));
            log->answered(command);
            answers->answered();
        });
        app::dispatch_invoke(*m_app.dispatcher, {command, std::move(args), std::move(responder)});
    }

    std::string answer(const Json& approved, const char* event_type, const char* command, std::optional<Json> remember)
    {
        if (!approved.is_boolean())
            return fmt::format("the answer to a {} is true or false", event_type);
        // Looks only at events already seen and does not wait, so a flow normally puts a
        // wait_event before the answer. The cursor of wait_event plays no part, so an event that a
        // wait matched can still be answered.
        auto id = m_app.events->latest_id(event_type);
        if (!id)
            return fmt::format("no {} to answer", event_type);
        Json args = {{"id", *id}, {"approved", approved}};
        if (remember)
            args["remember"] = *remember;
        invoke(command, std::move(args));
        return {};
    }

    ProbeApp& m_app;
    LineSink m_print;
    std::shared_ptr<AnswerCounter> m_answers;
    std::shared_ptr<AnswerLog> m_log = std::make_shared<AnswerLog>();
};

void print_error(const LineSink& print, const std::string& text)
{
    print(dump_json(Json{{"err", text}}));
}

} // namespace

FlowResult run_flow(std::istream& directives, ProbeApp& app, const LineSink& print,
                    std::chrono::milliseconds final_wait)
{
    Flow flow(app, print);
    std::string line;
    // Blank lines are counted as well, so the number in an error is the line's position in the
    // input.
    for (size_t number = 1; std::getline(directives, line); ++number) {
        if (trim_ascii_space(line).empty())
            continue;
        auto directive = parse_json(line);
        std::string failure = directive ? flow.run(*directive) : "not JSON: " + directive.error().message;
        if (!failure.empty()) {
            print_error(print, fmt::format("line {}: {}", number, failure));
            // Ends at once without waiting for running commands; their number goes out in the
            // result.
            return {1, flow.answers().outstanding()};
        }
    }
    if (!flow.answers().wait_all(final_wait)) {
        // Read once, so the printed text and the result give the same number even if another
        // answer arrives meanwhile.
        size_t left = flow.answers().outstanding();
        print_error(print, fmt::format("{} command(s) still without an answer", left));
        return {1, left};
    }
    return {0, 0};
}

} // namespace tavrin::probe
