/*
 * Keeps the registry of subcommands, picks one from the command line and runs it, and gives the
 * subcommands their option lookup and JSON output. Registration objects fill the registry during
 * static initialisation; main then finds the longest matching name, sorts the remaining words into
 * an Args and calls the command. The command's return value becomes the exit status, and a
 * std::exception that escapes it becomes an err line with status 1.
 */
#include <cstdio>
#include <iostream>

#include "base/log.hpp"
#include "probe.hpp"
#include "process/lifetime.hpp"

namespace tavrin::probe {

namespace {

std::vector<Command>& commands()
{
    // A function-local static is built on first use, so Registration objects in other source files
    // can add to it whatever order their initialisers run in.
    static std::vector<Command> list;
    return list;
}

void print_help()
{
    std::string text = "usage: tavrin-probe COMMAND [ARGS...]\n"
                       "A headless driver over Tavrin's core. Prints JSON lines on standard output.\n\n"
                       "commands:\n";
    // A copy, so sorting for display leaves the registry in its own order.
    auto list = commands();
    std::sort(list.begin(), list.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    for (const auto& c : list)
        text += "  " + c.name + (c.usage.empty() ? "" : " " + c.usage) + "\n";
    std::fputs(text.c_str(), stdout);
}

} // namespace

Registration::Registration(Command command)
{
    commands().push_back(std::move(command));
}

std::optional<std::string> Args::opt(const std::string& name) const
{
    if (auto it = options.find(name); it != options.end())
        return it->second;
    return std::nullopt;
}

std::vector<std::string> Args::all(const std::string& name) const
{
    std::vector<std::string> out;
    for (const auto& [key, value] : option_list)
        if (key == name)
            out.push_back(value);
    return out;
}

std::string Args::opt_or(const std::string& name, std::string fallback) const
{
    return opt(name).value_or(std::move(fallback));
}

void emit(const Json& value)
{
    // The newline is part of the one write, so a line and its end are not separated by output from
    // another thread.
    std::string line = dump_json(value) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int fail(const std::string& message)
{
    emit(Json{{"err", message}});
    return 1;
}

} // namespace tavrin::probe

int main(int argc, char** argv)
{
    using namespace tavrin::probe;
    tavrin::log::init({.output = tavrin::log::Output::stderr_stream});
    // As the application: nothing a probe run starts outlives it, even on SIGTERM.
    tavrin::process::install_process_cleanup();

    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        print_help();
        return 0;
    }

    const Command* best = nullptr;
    size_t best_words = 0;
    for (const auto& c : commands()) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= c.name.size()) {
            size_t sp = c.name.find(' ', start);
            parts.push_back(c.name.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
            if (sp == std::string::npos)
                break;
            start = sp + 1;
        }
        // Skips names longer than the input, which also keeps std::equal within words, and names
        // no longer than the best so far. For "agent run --message hi", the name "agent run" has
        // two parts and beats a plain "agent"; option parsing then starts at word 2.
        if (parts.size() > words.size() || parts.size() <= best_words)
            continue;
        if (std::equal(parts.begin(), parts.end(), words.begin())) {
            best = &c;
            best_words = parts.size();
        }
    }
    if (!best)
        return fail("unknown command: " + words[0] + " (see tavrin-probe --help)");

    Args args;
    for (size_t i = best_words; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.size() > 2 && w.starts_with("--")) {
            // An option takes the next word as its value even if that word starts with "--",
            // unless the command lists it as a flag. An option that ends the command line counts
            // as a flag.
            if (best->flags.contains(w) || i + 1 >= words.size()) {
                args.flags.insert(w);
            } else {
                // A repeated option overwrites its value here, while option_list keeps them all:
                // after "--x 1 --x 2", opt gives 2 and all gives 1 and 2.
                args.options[w] = words[++i];
                args.option_list.emplace_back(w, words[i]);
            }
        } else {
            args.positional.push_back(w);
        }
    }
    try {
        return best->run(args);
    } catch (const std::exception& e) {
        return fail(std::string("probe failed: ") + e.what());
    }
}
