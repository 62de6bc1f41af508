// The DevTools client, as the browser tool uses it:
//
//   cdp targets --port N                     one line per entry of the port's target list:
//                                            {"ws_url", "title", "url", "target_type"}
//   cdp send --port N [--chrome PATH]… METHOD ['PARAMS']
//                                            connects as the tool does (probe, start the
//                                            browser, first page, the three enables), sends
//                                            one command and prints its whole reply
// Failures print {"err": "..."}; log events go to standard error.
#include "probe_cdp.hpp"

#include <charconv>

namespace tavrin::probe {

Result<tools::CdpSettings> cdp_settings_from(const Args& a, const std::string& port_option)
{
    tools::CdpSettings settings;
    if (auto text = a.opt(port_option)) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (ec != std::errc() || end != text->data() + text->size() || value == 0 || value > 65535)
            return failf("{} takes a port number from 1 to 65535, not `{}`", port_option, *text);
        settings.port = static_cast<std::uint16_t>(value);
    }
    if (auto chrome = a.all("--chrome"); !chrome.empty()) {
        // The given locations alone: no lookup on PATH behind them.
        settings.chrome_locations.assign(chrome.begin(), chrome.end());
        settings.chrome_names.clear();
    }
    return settings;
}

namespace {

int targets(const Args& a)
{
    if (!a.positional.empty())
        return fail("usage: cdp targets --port N");
    auto settings = cdp_settings_from(a, "--port");
    if (!settings)
        return fail(settings.error().message);
    auto list = tools::cdp_target_list(settings->port, settings->bounds.list);
    if (!list)
        return fail(list.error().message);
    for (const auto& t : *list)
        emit(Json{{"ws_url", t.ws_url}, {"title", t.title}, {"url", t.url}, {"target_type", t.target_type}});
    return 0;
}

int send(const Args& a)
{
    if (a.positional.empty() || a.positional.size() > 2)
        return fail("usage: cdp send --port N [--chrome PATH]... METHOD ['PARAMS']");
    auto settings = cdp_settings_from(a, "--port");
    if (!settings)
        return fail(settings.error().message);
    Json params = Json::object();
    if (a.positional.size() == 2) {
        auto parsed = parse_json(a.positional[1]);
        if (!parsed)
            return fail("PARAMS is no JSON: " + parsed.error().message);
        params = std::move(*parsed);
    }
    auto session = tools::cdp_connect(*settings);
    if (!session)
        return fail(session.error().message);
    auto reply = tools::cdp_send(*session, a.positional[0], params);
    if (!reply)
        return fail(reply.error().message);
    emit(*reply);
    return 0;
}

Registration targets_reg({"cdp targets", "--port N", {}, targets});
Registration send_reg({"cdp send", "--port N [--chrome PATH]... METHOD ['PARAMS']", {}, send});

} // namespace

} // namespace tavrin::probe
