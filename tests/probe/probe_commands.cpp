// The dispatcher's command table, for front-end tests that check the client against it.
//
//   commands    one line per command, in table order:
//               {"name": NAME, "kind": "sync"|"async", "args": [KEY, ...]}
//               (the argument keys in decoding order)
#include "app/dispatch/bind_commands.hpp"
#include "probe.hpp"

namespace {

using namespace tavrin;
using tavrin::probe::Args;
using tavrin::probe::Registration;

Registration commands_cmd({"commands", "", {}, [](const Args& a) {
                               if (!a.positional.empty() || !a.options.empty() || !a.flags.empty())
                                   return probe::fail("usage: tavrin-probe commands");
                               // The table the dispatcher matches names against, bodies bound as at start-up.
                               auto table = app::build_command_table();
                               for (const auto& listed : app::command_decls()) {
                                   const auto* entry = table->find(listed.name);
                                   if (!entry)
                                       return probe::fail("command table lacks " + std::string(listed.name));
                                   const auto& decl = *entry->decl;
                                   Json keys = Json::array();
                                   for (const auto& arg : decl.args)
                                       keys.push_back(std::string(arg.key));
                                   probe::emit(Json{{"name", std::string(decl.name)},
                                                    {"kind", decl.kind == app::CommandKind::sync ? "sync" : "async"},
                                                    {"args", std::move(keys)}});
                               }
                               return 0;
                           }});

} // namespace
