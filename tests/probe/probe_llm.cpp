// Model calls: one streamed or non-streamed chat completion against a given endpoint.
#include <charconv>
#include <thread>

#include "base/atomic_file.hpp"
#include "llm/complete.hpp"
#include "llm/stream.hpp"
#include "probe.hpp"

namespace {

using namespace tavrin;
using tavrin::probe::Args;
using tavrin::probe::emit;
using tavrin::probe::Registration;

// Sends one user message to a model endpoint named on the command line and prints what comes back.
// Both commands take endpoint, message and token limit from call_args. The streaming one makes the
// call on a second thread that owns the sending end of a channel, while the command's own thread
// prints events until the channel closes. The other waits for the whole answer and prints it once.
constexpr const char* call_usage = "--base URL --key K --model M --message TEXT [--max-tokens N]";

struct CallArgs {
    llm::ModelEndpoint endpoint;
    std::vector<llm::ChatMessage> messages;
    // Stays in force when --max-tokens is not given.
    std::uint64_t max_tokens = 4096;
};

Result<CallArgs> call_args(const Args& a)
{
    auto base = a.opt("--base");
    auto model = a.opt("--model");
    auto message = a.opt("--message");
    if (!base || !model || !message)
        return tavrin::fail(std::string("usage: ") + call_usage);
    CallArgs out;
    // --key may be left out, unlike the three options checked above; the endpoint then gets an
    // empty key.
    out.endpoint = {*base, *model, a.opt_or("--key", "")};
    out.messages.push_back(llm::ChatMessage::text(llm::Role::user, *message));
    if (auto n = a.opt("--max-tokens")) {
        auto [end, ec] = std::from_chars(n->data(), n->data() + n->size(), out.max_tokens);
        // Both tests are needed: `12x` parses as 12 without an error but stops before the end,
        // while `-1` or a number too large for 64 bits sets the error.
        if (ec != std::errc{} || end != n->data() + n->size())
            return tavrin::fail("--max-tokens takes a non-negative number");
    }
    return out;
}

Json event_json(const llm::StreamEvent& e)
{
    using E = llm::StreamEvent;
    if (auto* t = std::get_if<E::Text>(&e.value))
        return Json{{"type", "text"}, {"text", t->text}};
    if (auto* c = std::get_if<E::ToolCall>(&e.value))
        return Json{{"type", "tool_call"}, {"id", c->id}, {"name", c->name}, {"arguments", c->arguments}};
    if (std::holds_alternative<E::Done>(e.value))
        return Json{{"type", "done"}};
    // Whatever is left is taken to be an error event. A new kind of event needs its own branch
    // above, or std::get throws here.
    return Json{{"type", "error"}, {"message", std::get<E::Error>(e.value).message}};
}

Registration stream_cmd({"llm stream", std::string(call_usage) + " [--tools FILE]", {}, [](const Args& a) {
                             auto args = call_args(a);
                             if (!args)
                                 return probe::fail(args.error().message);
                             // Without --tools this stays unset, which differs from a file holding
                             // `[]`, passed on as an empty list.
                             std::optional<std::vector<Json>> tools;
                             if (auto file = a.opt("--tools")) {
                                 auto text = read_file(*file);
                                 if (!text)
                                     return probe::fail(text.error().message);
                                 auto parsed = parse_json(*text);
                                 if (!parsed)
                                     return probe::fail(*file + ": " + parsed.error().message);
                                 if (!parsed->is_array())
                                     return probe::fail(*file + ": the tool list is a JSON array of tool entries");
                                 tools = std::vector<Json>(parsed->begin(), parsed->end());
                             }
                             auto [tx, rx] = runtime::channel<llm::StreamEvent>();
                             Result<void> result;
                             // The sending end is moved into the thread, so none stays behind here
                             // to keep the reading loop waiting. Everything else is captured by
                             // reference and is declared before the thread, so it outlives the
                             // call.
                             std::jthread call([&, tx = std::move(tx)]() mutable {
                                 result = llm::stream_chat(args->endpoint, args->messages, tools, args->max_tokens,
                                                           std::move(tx));
                             });
                             // Events print as they arrive; the channel closes when the call returns.
                             while (auto e = rx.recv())
                                 emit(event_json(*e));
                             // The channel can close before the assignment to result is finished,
                             // so result may be read only after the join.
                             call.join();
                             // Events printed before a failure stay in the output, and the error
                             // follows them.
                             if (!result)
                                 return probe::fail(result.error().message);
                             return 0;
                         }});

Registration complete_cmd({"llm complete", call_usage, {}, [](const Args& a) {
                               auto args = call_args(a);
                               if (!args)
                                   return probe::fail(args.error().message);
                               auto answer = llm::complete_chat(args->endpoint, args->messages, args->max_tokens);
                               if (!answer)
                                   return probe::fail(answer.error().message);
                               emit(Json{{"ok", *answer}});
                               return 0;
                           }});

} // namespace
