#pragma once
// command_dispatch: the single entry of every invoke of the web interface.
//
// The name is matched exactly against the command table. A sync command decodes its
// arguments and runs its body inside the call, on the calling (UI) thread; an async
// one is moved whole onto the worker pool at once and decodes, runs and answers there.
// The first argument that fails answers the invoke with the argument error before the
// body runs. Every invoke the dispatcher takes is answered exactly once: with the
// body's value (null for none) or one error string.
//
// Thread rules: command_dispatch is called from the UI thread, one invoke after the
// other. Responder callbacks run on the UI thread for sync commands and on a pool
// worker for async ones.

#include <functional>
#include <memory>
#include <string>

#include "app/dispatch/command_args.hpp"
#include "app/dispatch/command_table.hpp"
#include "base/json.hpp"

namespace tavrin::app {

struct AppContext;

// The answer of one invoke: a resolved JSON value, or a rejection text.
struct InvokeAnswer {
    bool ok = true;
    Json value; // the result when ok, else the error text as a JSON string

    // {"ok": value} or {"err": "text"}: the form the bridge and tavrin-probe pass on.
    [[nodiscard]] Json to_json() const;
};

// Answers an invoke once. Answers after the first are ignored; a responder dropped
// without an answer rejects its invoke (with "command `x` ended without an answer").
class Responder {
public:
    using Callback = std::function<void(InvokeAnswer)>;

    Responder() = default;
    Responder(std::string command, Callback callback);
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve(Json value);
    void reject(std::string text);
    // A body's result: its value resolves, its error's message rejects.
    void answer(Result<Json> result);

private:
    void send(InvokeAnswer answer);
    std::string m_command;
    Callback m_callback;
};

struct Invoke {
    std::string command;
    InvokePayload payload;
    Responder responder;
};

class Dispatcher {
public:
    Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<AppContext> app);

    // True when the name is a command of the table: the invoke has been answered, or
    // will be by its task. False (nothing answered, nothing logged) otherwise.
    bool command_dispatch(Invoke& invoke);

    [[nodiscard]] const CommandTable& table() const { return *m_table; }
    [[nodiscard]] AppContext& app() const { return *m_app; }

private:
    std::shared_ptr<const CommandTable> m_table;
    std::shared_ptr<AppContext> m_app;
};

// What the framework does around the dispatcher: an invoke it does not handle is
// rejected with "Command {} not found".
void dispatch_invoke(Dispatcher& dispatcher, Invoke invoke);

} // namespace tavrin::app
