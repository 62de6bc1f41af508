#pragma once
// The page bridge: the one way the page reaches the program. The injected script
// (bridge_script.hpp) posts each invoke to the "tavrin" message handler of the view's
// user content manager as JSON text {token, cmd, args?, raw?} and gets back {"ok": …}
// or {"err": "…"}.
//
// A message is taken only when the view shows a page of the application's origin and
// it carries this process's random token, which only the injected script knows (the
// message handler itself is visible to every frame). Then:
//   - "plugin:<plugin>|<command>": refused with "<name> not allowed" unless the
//     capability of the view's window grants it, "<name> not supported" when granted
//     but not served here (plugin_commands.hpp); "plugin:menu|popup" answers once
//     the native menu closes (popup_menu.hpp);
//     "plugin:event|listen" for "agent-event" calls `on_agent_listen` (the page has
//     begun to listen and is to get the running generation), and answers null;
//   - any other name goes to the dispatcher ("Command x not found" when unknown).
// Answers of commands that run on the pool are handed back to the main loop.
//
// Thread rules: construct, install and destroy on the UI thread. The bridge must
// outlive the user content manager's signals (it disconnects them when destroyed).

#include <functional>
#include <memory>
#include <string>

#include "page/context/generated_context.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace tavrin::app {
class Dispatcher;
class Opener;
} // namespace tavrin::app

namespace tavrin::shell {

class Bridge {
public:
    Bridge(const ApplicationContext& context, std::string window_label, std::shared_ptr<app::Dispatcher> dispatcher,
           std::shared_ptr<app::Opener> opener, std::function<void()> on_agent_listen);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Adds the script and the message handler to `manager`.
    void install(WebKitUserContentManager* manager);
    // The view whose page the messages come from (held weakly).
    void attach(WebKitWebView* view);

private:
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);

    const ApplicationContext& m_context;
    std::string m_window_label;
    std::shared_ptr<app::Dispatcher> m_dispatcher;
    std::shared_ptr<app::Opener> m_opener;
    std::function<void()> m_on_agent_listen;
    std::string m_token;
    WebKitUserContentManager* m_manager = nullptr;
    unsigned long m_handler_id = 0;
    WebKitWebView* m_view = nullptr; // weak pointer, cleared when the view goes
};

// Whether `uri` is a page of the application's origin.
bool is_app_uri(const char* uri);

} // namespace tavrin::shell
