/*
 * Carries commands from the page's script to native code and their answers back. install() injects
 * the bridge script with this Bridge's token and registers the message handler; attach() names the
 * view whose address is checked, so until it is called messages are refused. handle() checks
 * origin, shape and token, then serves names beginning with "plugin:" here and passes the others
 * to the dispatcher. An accepted message gets a ReplySlot, which deliver() answers and frees on
 * the UI thread.
 */
#include "shell/view/bridge.hpp"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/services.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "page/pack/digest.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "shell/view/bridge_script.hpp"
#include "shell/view/plugin_commands.hpp"
#include "shell/view/popup_menu.hpp"
#include "shell/view/texts.hpp"

namespace tavrin::shell {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

std::string random_token()
{
    Sha256 bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Without a secret the bridge cannot tell its script from anything else.
        panic("no random bytes for the bridge token");
    }
    return hex(bytes);
}

bool same_secret(std::string_view a, std::string_view b)
{
    // The sizes are compared first because CRYPTO_memcmp() reads a.size() bytes from both. Its
    // running time does not depend on where the bytes differ, so it does not tell how much of a
    // wrong token matched.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct Message {
    std::string cmd;
    app::InvokePayload payload;
};

// The reply of one message, answered exactly once on the UI thread.
class ReplySlot {
public:
    // Takes references to the reply and the context, since the answer may come after the signal
    // handler has returned, as with an open popup menu.
    ReplySlot(WebKitScriptMessageReply* reply, JSCContext* js)
        : m_reply(webkit_script_message_reply_ref(reply)), m_js(JSC_CONTEXT(g_object_ref(js)))
    {
    }
    ~ReplySlot()
    {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_js);
    }
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;

    // The answer goes as JSON text, parsed by the bridge script: the page gets exactly
    // the JSON written here, key order included.
    void answer(const std::string& json)
    {
        JSCValue* value = jsc_value_new_string(m_js, json.c_str());
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_js;
};

// Sends `answer` through `slot`, which is owned here: on the UI thread at once,
// otherwise from the main loop (the slot is released there too).
void deliver(ReplySlot* slot, const Json& answer)
{
    // Written out before the thread is known, so the posted closure owns its text and `answer`
    // need not outlive the call.
    std::string json = dump_json(answer);
    if (on_ui_thread()) {
        slot->answer(json);
        delete slot;
        return;
    }
    post_to_ui([slot, json = std::move(json)] {
        slot->answer(json);
        delete slot;
    });
}

Json err(std::string text)
{
    // The failure form of a plugin answer; a success is {"ok": value}, with null for a listen.
    return Json{{"err", std::move(text)}};
}

} // namespace

bool is_app_uri(const char* uri)
{
    // A null address, as without a view, counts as outside.
    return uri && std::strncmp(uri, texts::app_origin.data(), texts::app_origin.size()) == 0;
}

Bridge::Bridge(const ApplicationContext& context, std::string window_label, std::shared_ptr<app::Dispatcher> dispatcher,
               std::shared_ptr<app::Opener> opener, std::function<void()> on_agent_listen)
    : m_context(context), m_window_label(std::move(window_label)), m_dispatcher(std::move(dispatcher)),
      m_opener(std::move(opener)), m_on_agent_listen(std::move(on_agent_listen)), m_token(random_token())
{
}

Bridge::~Bridge()
{
    // Null when install() never ran. The handler carries a bare `this`, so it must be off before
    // the Bridge is gone; our reference keeps the manager alive until then.
    if (m_manager) {
        g_signal_handler_disconnect(m_manager, m_handler_id);
        webkit_user_content_manager_unregister_script_message_handler(m_manager, texts::handler_name.data());
        g_object_unref(m_manager);
    }
    // The view may outlive the Bridge and would then write null into freed memory when it ends.
    if (m_view)
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
}

void Bridge::install(WebKitUserContentManager* manager)
{
    m_manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
    std::string source = bridge_script(m_token);
    std::string origin_pattern = std::string(texts::app_origin) + "*";
    // A null-terminated list that limits the script to the application's pages; with the top-frame
    // flag, frames inside a page do not get it either.
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, texts::handler_name.data(),
                                                                           nullptr);
    std::string signal = "script-message-with-reply-received::" + std::string(texts::handler_name);
    m_handler_id =
        g_signal_connect(manager, signal.c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) -> gboolean {
                             // Nothing may unwind into WebKit's C frames.
                             try {
                                 static_cast<Bridge*>(self)->handle(value, reply);
                             } catch (const std::exception& e) {
                                 report_caught_exception();
                                 log::get(texts::log_target)->error("bridge message failed error={}", e.what());
                             }
                             return TRUE;
                         }),
                         this);
}

void Bridge::attach(WebKitWebView* view)
{
    // Must come before the assignment: the old view's registration is taken off through the value
    // `m_view` still has.
    if (m_view)
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    m_view = view;
    // The view is not owned: GObject sets `m_view` to null when it goes, which handle() tests for.
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
}

void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* reply)
{
    // The page gets the same text whatever the reason, which goes only to the log.
    auto refuse = [&](std::string_view why) {
        log::get(texts::log_target)->warn("bridge message refused reason={}", why);
        webkit_script_message_reply_return_error_message(reply, texts::message_refused.data());
    };
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    if (!is_app_uri(uri))
        return refuse("page outside the application's origin");
    // Tested before the conversion, since jsc_value_to_string() would turn other values into text
    // too and for an object could run the page's own toString().
    if (!jsc_value_is_string(value))
        return refuse("not a message of the bridge script");
    char* text = jsc_value_to_string(value);
    auto parsed = parse_json(text ? text : "");
    g_free(text);
    if (!parsed || !parsed->is_object())
        return refuse("not a message of the bridge script");
    const Json& m = *parsed;
    auto token = m.find("token");
    auto cmd = m.find("cmd");
    if (token == m.end() || !token->is_string() || !same_secret(token->get_ref<const std::string&>(), m_token))
        return refuse("wrong token");
    if (cmd == m.end() || !cmd->is_string())
        return refuse("no command name");

    const std::string name = cmd->get<std::string>();
    auto* slot = new ReplySlot(reply, jsc_value_get_context(value));
    if (name.starts_with(plugin_prefix)) {
        Json args = m.contains("args") ? m.at("args") : Json::object();
        if (!m_context.permits(m_window_label, name))
            return deliver(slot, err(fmt::format(fmt::runtime(texts::not_allowed), name)));
        if (name == texts::popup_command) {
            auto request = parse_popup_request(args);
            if (!request)
                return deliver(slot, err(std::move(request.error().message)));
            // The menu may answer after this function has returned; the callback takes over the
            // slot and must run exactly once, as deliver() deletes it.
            popup_menu(m_view ? GTK_WIDGET(m_view) : nullptr, std::move(*request), [slot](Json chosen) {
                deliver(slot, Json{{"ok", std::move(chosen)}});
            });
            return;
        }
        if (name == texts::listen_command) {
            // When `args` is no object, end() stands in and the test below fails before `event` is
            // read. A permitted listen succeeds whatever its event; only the agent's event calls
            // the hook.
            auto event = args.is_object() ? args.find("event") : args.end();
            if (event != args.end() && event->is_string() &&
                event->get_ref<const std::string&>() == app::agent_event_name && m_on_agent_listen)
                m_on_agent_listen();
            return deliver(slot, Json{{"ok", nullptr}});
        }
        // The result has two layers: empty means the name is not served, filled holds either a
        // failure or the JSON value.
        auto served = serve_plugin_command(name, args, m_view ? GTK_WIDGET(m_view) : nullptr, *m_opener);
        if (!served)
            return deliver(slot, err(fmt::format(fmt::runtime(texts::not_supported), name)));
        if (!*served)
            return deliver(slot, err(std::move(served->error().message)));
        return deliver(slot, Json{{"ok", std::move(**served)}});
    }

    auto raw = m.find("raw");
    // Only a boolean true counts: "raw": "true" is a string and falls through to `args`. With raw
    // true, `args` is not looked at.
    const bool bytes = raw != m.end() && raw->is_boolean() && raw->get<bool>();
    app::InvokePayload payload = bytes                ? app::InvokePayload::bytes()
                                 : m.contains("args") ? app::InvokePayload(m.at("args"))
                                                      : app::InvokePayload();
    // The answer may come from another thread, as deliver() posts to the UI thread when it has to.
    app::Invoke invoke{name, std::move(payload),
                       app::Responder(name, [slot](app::InvokeAnswer answer) { deliver(slot, answer.to_json()); })};
    app::dispatch_invoke(*m_dispatcher, std::move(invoke));
}

} // namespace tavrin::shell
