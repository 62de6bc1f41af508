// The shell's application context and its page handler over the embedded assets:
//
//   asset PATH   what the page handler answers for PATH:
//                {"status","content_type","csp" (null when none),"size","sha256",
//                 "text" (text types, else null)}
//   context      {"identifier","product_name","version","window":{...},"csp",
//                 "capability":{"name","windows","commands"},"plugins"}
#include "base/json.hpp"
#include "page/assets/response.hpp"
#include "page/context/generated_context.hpp"
#include "page/pack/digest.hpp"
#include "probe.hpp"

namespace {

using namespace tavrin::probe;
using tavrin::Json;
namespace shell = tavrin::shell;

// Two subcommands that print the shell's generated context as JSON, so its contents can be checked
// from the command line. Both begin with generated_context and stop through fail if it cannot be
// had. One passes a path to the page handler, along with the context's assets and csp, and
// describes the response; the other lists the context's own fields.
int asset(const Args& a)
{
    if (a.positional.size() != 1)
        return fail("usage: asset PATH");
    auto ctx = shell::generated_context();
    if (!ctx)
        return fail(ctx.error().message);
    auto response = shell::respond(*ctx->assets, ctx->csp, a.positional[0]);
    Json out = Json::object();
    out["status"] = response.status;
    out["content_type"] = response.content_type;
    out["csp"] = response.csp ? Json(*response.csp) : Json(nullptr);
    out["size"] = response.body.size();
    // Size and digest are taken over the whole body, so a body that is not text can still be
    // compared although its text is printed as null.
    out["sha256"] = shell::hex(shell::sha256(response.body));
    out["text"] = shell::is_text_type(response.content_type) ? Json(response.body) : Json(nullptr);
    emit(out);
    return 0;
}

int context(const Args& a)
{
    if (!a.positional.empty())
        return fail("usage: context");
    auto ctx = shell::generated_context();
    if (!ctx)
        return fail(ctx.error().message);
    // The window is looked up by its label, and a null pointer means there is none; the check must
    // precede the field reads below.
    const shell::WindowConfig* w = ctx->window("main");
    if (!w)
        return fail("the context has no main window");
    Json window = {{"label", w->label},
                   {"title", w->title},
                   {"width", w->width},
                   {"height", w->height},
                   {"min_width", w->min_width ? Json(*w->min_width) : Json(nullptr)},
                   {"min_height", w->min_height ? Json(*w->min_height) : Json(nullptr)},
                   {"visible", w->visible},
                   {"center", w->center},
                   {"resizable", w->resizable},
                   {"decorations", w->decorations}};
    // Only the first capability is printed; further ones would not show up in the output.
    const auto& cap = ctx->capabilities.at(0);
    Json commands = Json::array();
    for (const auto& c : cap.commands)
        commands.push_back(c.name());
    // Parsed back from its text so that plugins appears as nested JSON rather than as one quoted
    // string.
    auto plugins = tavrin::parse_json(ctx->plugins.to_json_text());
    if (!plugins)
        return fail(plugins.error().message);
    emit(Json{{"identifier", ctx->identity.identifier},
              {"product_name", ctx->identity.product_name},
              {"version", ctx->identity.version},
              {"window", window},
              {"csp", ctx->csp},
              {"capability", {{"name", cap.name}, {"windows", cap.windows}, {"commands", commands}}},
              {"plugins", *plugins}});
    return 0;
}

Registration asset_reg({"asset", "PATH", {}, asset});
Registration context_reg({"context", "", {}, context});

} // namespace
