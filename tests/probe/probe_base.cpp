// Base capabilities: the strict JSON reader, so scripts can check a document's verdict.
#include "base/json.hpp"
#include "probe.hpp"

namespace {

using namespace tavrin::probe;

Registration json_check({"json check", "TEXT", {}, [](const Args& a) {
                             if (a.positional.size() != 1)
                                 return fail("usage: tavrin-probe json check TEXT");
                             auto parsed = tavrin::parse_json(a.positional[0]);
                             if (!parsed)
                                 return fail(parsed.error().message);
                             emit(tavrin::Json{{"ok", *parsed}});
                             return 0;
                         }});

} // namespace
