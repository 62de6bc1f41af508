// The browser tool's DevTools actions: each opens its own session, runs its commands one
// after another and drops the connection when it returns.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "cdp/cdp_texts.hpp"
#include "runtime/pool.hpp"
#include "tools/browser/browser.hpp"
#include "tools/desktop/lower_case.hpp"
#include "tools/registry/args.hpp"

namespace tavrin::tools {

namespace {

using Clock = std::chrono::steady_clock;
namespace texts = browser_texts;

// Both limits count characters, not bytes, so a cut does not split a UTF-8 sequence.
constexpr size_t label_chars = 60;
constexpr size_t page_text_chars = 30000;
// A document can be without a body; the conditional then yields a string where reading innerText
// would throw.
constexpr const char* page_text_script = "document.body ? document.body.innerText : ''";

Error cancelled()
{
    return Error(cdp_texts::cancelled, error_code::cancelled);
}

Result<std::string> required(const Json& args, std::string_view key, std::string_view action)
{
    auto value = opt_string(args, key);
    if (!value)
        return failf(fmt::runtime(texts::missing), key, action);
    return *value;
}

// A node id: a JSON integer in the signed 64-bit range.
std::optional<std::int64_t> node_id(const Json* value)
{
    if (!value)
        return std::nullopt;
    // Non-negative integers are parsed as unsigned, and is_number_integer accepts them too, so
    // they are taken first with a range check. 9223372036854775808, one above the largest signed
    // value, gives none instead of wrapping to a negative id. A number with a fraction part, such
    // as 5.0, also gives none.
    if (value->is_number_unsigned()) {
        auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return std::nullopt;
}

std::string string_at(const Json& reply, std::initializer_list<const char*> path)
{
    const Json* v = member_at(reply, path);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// returnByValue asks for the value itself in the reply; without it an object comes back as a
// handle. The callers that want the value read it under result.result.value.
Json evaluate_params(std::string expression)
{
    Json params = Json::object();
    params["expression"] = std::move(expression);
    params["returnByValue"] = true;
    return params;
}

double elapsed_ms(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Reads the page's events until its load event, the end of the stream, a message that
// is not text, or the deadline. Never fails, except by a cancel. Running out of time
// leaves the connection open for the title query.
Result<void> wait_for_load(CdpSession& session, Clock::time_point deadline)
{
    for (;;) {
        auto message = session.link.receive_patiently(deadline, session.stop);
        // The cancel is tested before the message, since a cancelled receive may also bring none
        // and would then pass for an ordinary end of the wait.
        if (session.stop.stop_requested())
            return fail(cancelled());
        if (!message || !*message || (*message)->kind != net::WsMessage::Kind::text)
            return {};
        auto event = parse_json((*message)->data);
        // Other messages are consumed on the way, so nothing later on this connection can read
        // them again.
        if (!event || !event->is_object())
            continue;
        auto method = event->find("method");
        if (method != event->end() && method->is_string() && method->get<std::string>() == "Page.loadEventFired")
            return {};
    }
}

// A failed navigation command ends the call, but the rest is best effort: a load wait that runs
// out or a failed title query still gives success, the latter with an empty title. The load
// deadline starts after the pause, so the default waits add up to at most about 2000 + 10000 ms =
// 12 s before the title is asked for.
Result<ToolResult> cdp_navigate(CdpSession& session, const std::string& url, const BrowserDeps& deps)
{
    Json params = Json::object();
    params["url"] = url;
    Json reply = TRY(cdp_send(session, "Page.navigate", params));
    if (!runtime::sleep_for(deps.waits.pause, session.stop) || session.stop.stop_requested())
        return fail(cancelled());
    // A navigation inside the same document starts no loader and fires no load event.
    if (const Json* loader = member_at(reply, {"result", "loaderId"}); loader && loader->is_string())
        TRY(wait_for_load(session, Clock::now() + deps.waits.load));

    std::string title;
    if (auto answer = cdp_send(session, "Runtime.evaluate", evaluate_params("document.title")))
        title = string_at(*answer, {"result", "result", "value"});
    else if (session.stop.stop_requested())
        return fail(cancelled());
    return ToolResult::ok(fmt::format("Navigated to {} — title: \"{}\"", url, title));
}

// The layout viewport's width and height in CSS pixels, the space of the box model's
// quads; none when the page does not say.
std::optional<std::pair<double, double>> viewport_size(CdpSession& session)
{
    // A cancel here also gives none; cdp_click tests the stop right after, before it sends the
    // mouse events.
    auto metrics = cdp_send(session, "Page.getLayoutMetrics", Json::object());
    if (!metrics)
        return std::nullopt;
    // The CSS-pixel entry is preferred and the other is the fallback. Width and height are taken
    // from the same entry, never mixed.
    for (const char* key : {"cssLayoutViewport", "layoutViewport"}) {
        const Json* w = member_at(*metrics, {"result", key, "clientWidth"});
        const Json* h = member_at(*metrics, {"result", key, "clientHeight"});
        if (w && h && w->is_number() && h->is_number())
            return std::pair{w->get<double>(), h->get<double>()};
    }
    return std::nullopt;
}

// Goes from the selector to a node id, label, box and point, then presses and releases the mouse
// there. A failed scroll, layout query or mouse event does not end the call unless it was
// cancelled, and a failed box query leads to a script click; the other commands end it with their
// error.
Result<ToolResult> cdp_click(CdpSession& session, const std::string& selector)
{
    const auto started = Clock::now();
    Json depth = Json::object();
    depth["depth"] = 0;
    Json document = TRY(cdp_send(session, "DOM.getDocument", depth));
    auto root = node_id(member_at(document, {"result", "root", "nodeId"}));
    if (!root)
        return fail(texts::no_root);

    Json query = Json::object();
    query["nodeId"] = *root;
    query["selector"] = selector;
    Json found = TRY(cdp_send(session, "DOM.querySelector", query));
    auto element = node_id(member_at(found, {"result", "nodeId"}));
    // DOM.querySelector answers id 0 when nothing matches, so 0 counts as not found, like a
    // missing id.
    if (!element || *element == 0)
        return failf(fmt::runtime(texts::no_element), selector);

    Json describe = Json::object();
    // Depth 1 brings the direct children, where element_label looks for the text.
    describe["depth"] = 1;
    describe["nodeId"] = *element;
    Json described = TRY(cdp_send(session, "DOM.describeNode", describe));
    const Json* node = member_at(described, {"result", "node"});
    if (!node)
        return fail(texts::no_node_info);
    const std::string label = element_label(*node);

    // A box below the fold would be clicked where nothing of the element shows.
    Json scroll = Json::object();
    scroll["nodeId"] = *element;
    // Has to come before the box query, whose coordinates are relative to the viewport and change
    // with scrolling. A refusal is passed over, because the viewport check below still stops a
    // point that is known to lie outside.
    if (!cdp_send(session, "DOM.scrollIntoViewIfNeeded", scroll) && session.stop.stop_requested())
        return fail(cancelled());

    Json box = Json::object();
    box["nodeId"] = *element;
    auto model = cdp_send(session, "DOM.getBoxModel", box);
    // Any failure but a cancel leads to the script click, which needs no coordinates and fires a
    // click event without a mouse press and release.
    if (!model) {
        if (session.stop.stop_requested())
            return fail(cancelled());
        // No layout box: the element clicks itself.
        TRY(cdp_runtime_evaluate(session, click_script(selector)));
        return ToolResult::ok(
            fmt::format("Clicked <{}> via JS click() (box-model unavailable), selector=\"{}\" ({:.0f}ms)", label,
                        selector, elapsed_ms(started)));
    }
    const Json* content = member_at(*model, {"result", "model", "content"});
    if (!content || !content->is_array())
        return fail(texts::no_box_model);
    // A quad with fewer than eight numbers counts the missing ones as 0.
    auto at = [&](size_t i) {
        return i < content->size() && (*content)[i].is_number() ? (*content)[i].get<double>() : 0.0;
    };
    // The quad lists four corners as x,y pairs, and their mean is the centre, also for a rotated
    // box. Corners (10,20), (110,20), (110,60), (10,60) give x = 240 * 0.25 = 60 and y = 160 *
    // 0.25 = 40.
    const double x = (at(0) + at(2) + at(4) + at(6)) * 0.25;
    const double y = (at(1) + at(3) + at(5) + at(7)) * 0.25;
    // The far edges count as outside: with a width of 800, x = 799.5 passes and x = 800 does not.
    // Without a known viewport the test is skipped and the click is sent.
    if (auto viewport = viewport_size(session);
        viewport && (x < 0 || y < 0 || x >= viewport->first || y >= viewport->second))
        return failf(fmt::runtime(texts::outside_viewport), label, x, y, viewport->first, viewport->second, selector);
    if (session.stop.stop_requested())
        return fail(cancelled());
    cdp_mouse_event(session, "mousePressed", x, y);
    cdp_mouse_event(session, "mouseReleased", x, y);
    // A cancel found here is reported as such, although the press and release may already have
    // reached the page.
    if (session.stop.stop_requested())
        return fail(cancelled());
    return ToolResult::ok(fmt::format("Clicked <{}> at ({:.0f}, {:.0f}) via box-model, selector=\"{}\" ({:.0f}ms)",
                                      label, x, y, selector, elapsed_ms(started)));
}

// A character typed as a key press: its key name, and the text its key-down carries
// (without one the browser types no space and no line break); null for a character
// sent as text.
struct KeyPress {
    const char* key;
    const char* text; // null: none (Tab moves the focus as it is)
};

std::optional<KeyPress> key_press(char32_t c)
{
    switch (c) {
    case U'\t':
        return KeyPress{"Tab", nullptr};
    case U'\n':
    case U'\r':
        return KeyPress{"Enter", "\r"};
    case U' ':
        return KeyPress{" ", " "};
    default:
        return std::nullopt;
    }
}

Result<ToolResult> cdp_type(CdpSession& session, const std::string& selector, const std::string& text)
{
    TRY(cdp_send(session, "Runtime.evaluate", evaluate_params(focus_script(selector))));
    // The loop needs valid UTF-8, since it takes each character's length from the lead byte alone.
    const std::string chars = utf8::lossy(text);
    for (size_t i = 0; i < chars.size();) {
        const auto lead = static_cast<unsigned char>(chars[i]);
        // A lead byte of 0xC3, as in é, gives 2 bytes, and 0xE2, as in €, gives 3.
        const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string character = chars.substr(i, n);
        i += n;
        // Multi-byte characters pass as 0, which key_press does not know, so they are sent as
        // text.
        const char32_t c = n == 1 ? static_cast<char32_t>(lead) : 0;
        // A failed key event is passed over; only a cancel ends the typing.
        if (auto press = key_press(c)) {
            for (const char* type : {"keyDown", "keyUp"}) {
                Json event = Json::object();
                event["key"] = press->key;
                if (press->text && type == std::string_view("keyDown"))
                    event["text"] = press->text;
                event["type"] = type;
                (void)cdp_send(session, "Input.dispatchKeyEvent", event);
            }
        } else {
            Json event = Json::object();
            event["text"] = character;
            event["type"] = "char";
            (void)cdp_send(session, "Input.dispatchKeyEvent", event);
        }
        if (session.stop.stop_requested())
            return fail(cancelled());
    }
    return ToolResult::ok(fmt::format("Typed \"{}\" into \"{}\"", text, selector));
}

Result<ToolResult> cdp_read_page(CdpSession& session)
{
    Json reply = TRY(cdp_send(session, "Runtime.evaluate", evaluate_params(page_text_script)));
    const Json* value = member_at(reply, {"result", "result", "value"});
    std::string page = value && value->is_string() ? value->get<std::string>() : texts::empty_page;
    // Exactly 30000 characters pass whole; 30001 are cut to 30000 and the note gives both numbers.
    // The new string is complete before page is assigned, so page can be read and replaced in one
    // statement.
    if (size_t total = utf8::char_count(page); total > page_text_chars)
        page =
            fmt::format(fmt::runtime(texts::truncated), utf8::cut_chars(page, page_text_chars), page_text_chars, total);
    return ToolResult::ok(fmt::format("{}\n{}", texts::page_text_heading, page));
}

} // namespace

// Only the first direct text child counts: a button holding "Save" gives <button> "Save", while
// one whose text sits in a nested span gives just <button>. A node without a name gets the tag
// "?".
std::string element_label(const Json& node)
{
    const Json* name = member_at(node, {"nodeName"});
    std::string tag = unicode_lower(name && name->is_string() ? name->get<std::string>() : "?");
    std::string text;
    if (const Json* children = member_at(node, {"children"}); children && children->is_array()) {
        for (const auto& child : *children) {
            const Json* type = member_at(child, {"nodeType"});
            // 3 is the DOM's type for text nodes; elements and comments among the children are
            // passed over.
            if (!type || !type->is_number_integer() || type->get<std::int64_t>() != 3)
                continue;
            const Json* value = member_at(child, {"nodeValue"});
            if (value && value->is_string())
                text = std::string(utf8::cut_chars(value->get<std::string>(), label_chars));
            break;
        }
    }
    if (text.empty())
        return fmt::format("<{}>", tag);
    return fmt::format("<{}> \"{}\"", tag, text);
}

// Doubled braces are fmt's escape for single ones. The JSON dump escapes quotes, so a selector
// such as a[title="x"] stays one string inside the script.
std::string click_script(std::string_view selector)
{
    return fmt::format(
        "(function(){{ var el=document.querySelector({}); if(el){{ el.click(); return 'clicked '+el.tagName; "
        "}} return 'not found'; }})()",
        dump_json(Json(std::string(selector))));
}

// select() marks a text field's present content, so the first character typed afterwards replaces
// it.
std::string focus_script(std::string_view selector)
{
    return fmt::format(
        "(function(){{ var el=document.querySelector({}); if(el){{ el.focus(); el.select(); return true; }} "
        "return false; }})()",
        dump_json(Json(std::string(selector))));
}

// A name added here also needs a branch in run_cdp_action, which ends in cdp_read_page for
// whatever it does not match.
bool is_cdp_action(std::string_view action)
{
    for (std::string_view name : {"cdp_navigate", "cdp_click", "cdp_read_page", "cdp_evaluate", "cdp_type"})
        if (action == name)
            return true;
    return false;
}

Result<ToolResult> run_cdp_action(std::string_view action, const Json& args, const ToolContext& ctx,
                                  const BrowserDeps& deps)
{
    // Arguments first: nothing is connected for a call that lacks one.
    std::string first;
    // Filled only for cdp_type, with the text to type; first then holds the selector, and for the
    // other actions the url, selector or script.
    std::string second;
    if (action == "cdp_navigate")
        first = TRY(required(args, "url", action));
    else if (action == "cdp_click")
        first = TRY(required(args, "selector", action));
    else if (action == "cdp_type") {
        first = TRY(required(args, "selector", action));
        second = TRY(required(args, "text", action));
    } else if (action == "cdp_evaluate")
        first = TRY(required(args, "js", action));

    // The session, and with it the connection, ends when this returns.
    auto session = TRY(cdp_connect(deps.cdp, ctx.stop));
    if (action == "cdp_navigate")
        return cdp_navigate(session, first, deps);
    if (action == "cdp_click")
        return cdp_click(session, first);
    if (action == "cdp_type")
        return cdp_type(session, first, second);
    if (action == "cdp_evaluate")
        return ToolResult::ok(TRY(cdp_runtime_evaluate(session, first)));
    return cdp_read_page(session);
}

} // namespace tavrin::tools
