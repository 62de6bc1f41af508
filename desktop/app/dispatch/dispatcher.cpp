/*
 * Carries an invoke from name lookup through decoding and the body to its answer, either inside
 * the call or in a posted task. The Responder travels inside the Invoke and holds the callback
 * until the first answer, so whoever owns the invoke also owns the duty to answer it. For an
 * unknown name command_dispatch leaves the invoke unmoved, which lets dispatch_invoke still reject
 * it.
 */
#include "app/dispatch/dispatcher.hpp"

#include <exception>

#include "app/dispatch/app_context.hpp"
#include "app/dispatch/texts.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "runtime/pool.hpp"

namespace tavrin::app {

namespace {

// Decodes, runs the body and answers. A body that throws (a fault, never an expected
// failure) still answers its invoke.
void run_command(const CommandTable::Entry& entry, AppContext& app, Invoke& invoke)
{
    const std::string_view name = entry.decl->name;
    // Decoding comes before the body check, so an unbound command called with bad arguments
    // answers with the argument error.
    auto args = decode_arguments(name, entry.decl->args, invoke.payload);
    if (!args) {
        invoke.responder.reject(std::move(args.error().message));
        return;
    }
    if (!entry.body) {
        invoke.responder.reject(fmt::format(fmt::runtime(texts::not_implemented), name));
        return;
    }
    try {
        // The answer is sent inside the try too. If the callback itself throws, a handler below
        // logs it, but its reject does nothing because send has already emptied m_callback.
        invoke.responder.answer(entry.body(app, *args));
    } catch (const std::exception& e) {
        report_caught_exception();
        // The exception's text goes to the log, while the reply is formatted from the command name
        // alone.
        log::get(texts::commands_target)->error("command body failed command={} error={}", name, e.what());
        invoke.responder.reject(fmt::format(fmt::runtime(texts::body_failed), name));
    } catch (...) {
        report_caught_exception();
        log::get(texts::commands_target)->error("command body failed command={}", name);
        invoke.responder.reject(fmt::format(fmt::runtime(texts::body_failed), name));
    }
}

} // namespace

Json InvokeAnswer::to_json() const
{
    Json out = Json::object();
    out[ok ? "ok" : "err"] = value;
    return out;
}

Responder::Responder(std::string command, Callback callback)
    : m_command(std::move(command)), m_callback(std::move(callback))
{
}

// A moved-from std::function may still hold its target. Exchanging it with nullptr empties the
// source for certain, so its destructor cannot send a second answer.
Responder::Responder(Responder&& other) noexcept
    : m_command(std::move(other.m_command)), m_callback(std::exchange(other.m_callback, nullptr))
{
}

Responder& Responder::operator=(Responder&& other) noexcept
{
    if (this != &other) {
        // An unanswered invoke about to be overwritten is rejected first, while m_command still
        // holds its own name.
        if (m_callback)
            send({false, fmt::format(fmt::runtime(texts::no_answer), m_command)});
        m_command = std::move(other.m_command);
        m_callback = std::exchange(other.m_callback, nullptr);
    }
    return *this;
}

Responder::~Responder()
{
    // Also covers an async task destroyed before it ran: the last reference to its invoke goes,
    // and the rejection is sent from here.
    if (m_callback)
        send({false, fmt::format(fmt::runtime(texts::no_answer), m_command)});
}

void Responder::send(InvokeAnswer answer)
{
    // The member is emptied before the call, so an answer made from within the callback finds
    // nothing to call.
    auto callback = std::exchange(m_callback, nullptr);
    if (callback)
        callback(std::move(answer));
}

void Responder::resolve(Json value)
{
    send({true, std::move(value)});
}

void Responder::reject(std::string text)
{
    send({false, Json(std::move(text))});
}

void Responder::answer(Result<Json> result)
{
    if (result)
        resolve(std::move(*result));
    else
        reject(std::move(result.error().message));
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<AppContext> app)
    : m_table(std::move(table)), m_app(std::move(app))
{
}

bool Dispatcher::command_dispatch(Invoke& invoke)
{
    const CommandTable::Entry* entry = m_table->find(invoke.command);
    if (!entry)
        return false;
    if (entry->decl->kind == CommandKind::sync) {
        run_command(*entry, *m_app, invoke);
        return true;
    }
    // The task owns the invoke and keeps the table and the states alive; nothing waits
    // for it and nothing cancels it.
    auto task_invoke = std::make_shared<Invoke>(std::move(invoke));
    // Capturing the table keeps `entry` valid, since it points into that table's map. The caller's
    // invoke was moved from above, so its responder has no callback left and stays silent when
    // destroyed.
    runtime::post([table = m_table, app = m_app, entry, task_invoke] { run_command(*entry, *app, *task_invoke); });
    return true;
}

void dispatch_invoke(Dispatcher& dispatcher, Invoke invoke)
{
    if (!dispatcher.command_dispatch(invoke))
        invoke.responder.reject(fmt::format(fmt::runtime(texts::command_not_found), invoke.command));
}

} // namespace tavrin::app
