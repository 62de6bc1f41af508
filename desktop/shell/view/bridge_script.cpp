/*
 * Holds the page script as a template and fills its three placeholders to make the text that gets
 * injected. In the script, invoke wraps a command and the token in a message, posts it and settles
 * its promise from the answer. listen and dispatch share one map of listeners by event name. A
 * listener of the replayed event starts out not live and is skipped by ordinary dispatches until
 * one marked fresh arrives, or until its request to the shell fails. Everything sits in one
 * closure, so a page sees only the two properties defined on window.
 */
#include "shell/view/bridge_script.hpp"

#include "app/dispatch/services.hpp"
#include "base/json.hpp"

namespace tavrin::shell {

namespace {

// Everything the script relies on is taken at document start, before any page script
// can replace it. The message object has no prototype, so no toJSON a page might add
// to Object.prototype sees the token.
constexpr std::string_view script_template = R"JS((function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tavrin;
  if (!channel) return;
  const TOKEN = @TOKEN@;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const create = Object.create;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const isView = ArrayBuffer.isView;
  const PromiseOf = Promise;
  const Buffer = ArrayBuffer;
  const SetOf = Set;
  const MapOf = Map;
  const later = setTimeout;
  const text = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

  function invoke(cmd, args) {
    return new PromiseOf((resolve, reject) => {
      const message = create(null);
      message.token = TOKEN;
      message.cmd = String(cmd);
      if (args instanceof Buffer || isView(args)) {
        message.raw = true;
      } else if (args !== undefined) {
        message.args = args;
      }
      let body;
      try {
        body = stringify(message);
      } catch (e) {
        reject(text(e));
        return;
      }
      post(body).then(
        (text) => {
          let answer = null;
          try {
            answer = parse(text);
          } catch (e) {}
          if (answer && typeof answer === 'object' && 'ok' in answer) resolve(answer.ok);
          else reject(answer && typeof answer.err === 'string' ? answer.err : 'malformed bridge answer');
        },
        (e) => reject(text(e))
      );
    });
  }

  // A new listener of the replayed event hears nothing until the shell's fresh start
  // for it: the running generation as it stands, then what follows. What came before
  // is in that start already.
  const REPLAYED = @REPLAYED@;
  const listeners = new MapOf();
  function listen(event, handler) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new SetOf()));
    const own = { handler, live: name !== REPLAYED };
    set.add(own);
    if (!own.live) {
      invoke('plugin:event|listen', { event: name }).catch(() => {
        own.live = true;
      });
    }
    return PromiseOf.resolve(() => {
      set.delete(own);
    });
  }

  function dispatch(event, payloads, fresh) {
    const set = listeners.get(event);
    if (!set) return;
    const targets = [];
    for (const own of set) {
      if (fresh === true) {
        if (own.live) continue;
        own.live = true;
      } else if (!own.live) continue;
      targets.push(own);
    }
    for (const payload of payloads) {
      for (const own of targets) {
        try {
          own.handler(payload);
        } catch (e) {
          later(() => {
            throw e;
          });
        }
      }
    }
  }

  define(window, '__TAVRIN_BRIDGE__', {
    value: freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: false
  });
  define(window, '@DISPATCH@', { value: dispatch, writable: false, configurable: false, enumerable: false });

  const OPENED = ['http://', 'https://', 'mailto:', 'tel:'];
  document.addEventListener('click', (e) => {
    let el = e.target;
    while (el && !(el.tagName && el.tagName.toLowerCase() === 'a')) el = el.parentElement;
    if (!el) return;
    const href = typeof el.href === 'string' ? el.href : el.getAttribute('href') || '';
    if (!href || el.target !== '_blank' || !OPENED.some((p) => href.startsWith(p))) return;
    e.preventDefault();
    invoke('plugin:shell|open', { path: href }).catch((err) => console.error(err));
  });
})();
)JS";

// Replaces the first occurrence only, so a placeholder has to stand in the template exactly once.
// One that is missing makes find return npos, and std::string::replace then throws
// std::out_of_range.
void replace(std::string& text, std::string_view what, std::string_view with)
{
    text.replace(text.find(what), what.size(), with);
}

} // namespace

// Works on a fresh copy of the constant template, so each call can build in a different token.
// Later replacements also search text inserted earlier, so no inserted value may contain a
// placeholder.
std::string bridge_script(std::string_view token)
{
    std::string script(script_template);
    // dump_json supplies the quotes and escapes of a string literal, which is why the template
    // writes @TOKEN@ without quotes.
    replace(script, "@TOKEN@", dump_json(Json(std::string(token))));
    // Goes in bare because the template already has quotes around @DISPATCH@. The name must
    // therefore hold no quote or backslash.
    replace(script, "@DISPATCH@", dispatch_function);
    // The script compares this name strictly with the one given to listen, so it comes from the
    // shared constant rather than being spelled out a second time in the template.
    replace(script, "@REPLAYED@", dump_json(Json(std::string(app::agent_event_name))));
    return script;
}

} // namespace tavrin::shell
