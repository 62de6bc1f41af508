// Allow rules: remember one rule the way an approved confirmation does, and list the
// file's rules. Operates on allow_rules.json in the configuration folder.
#include "allow/allow_file.hpp"
#include "probe.hpp"

namespace {

using namespace tavrin::probe;
using tavrin::Json;
using tavrin::allow::AllowRule;

// Starts from an explicit array, so an empty rule list prints as [] and not as null.
Json rules_json(const std::vector<AllowRule>& rules)
{
    Json list = Json::array();
    for (const auto& r : rules)
        list.push_back(tavrin::allow::allow_rule_json(r));
    return list;
}

Registration
    allow_add({"allow add", "TOOL SCOPE VALUE", {}, [](const Args& a) {
                   if (a.positional.size() != 3)
                       return fail("usage: tavrin-probe allow add TOOL SCOPE VALUE");
                   auto rule = tavrin::allow::normalize_allow_rule({a.positional[0], a.positional[1], a.positional[2]});
                   auto rules = tavrin::allow::load_allow_rules();
                   bool added = false;
                   // When normalisation gives no rule, nothing is added or saved; the output then
                   // has a null rule and added false, and the exit status is still 0.
                   if (rule) {
                       added = tavrin::allow::add_allow_rule(rules, *rule);
                       // The file is written only when the list changed. A failed save ends with
                       // the error alone, so the report below never shows a rule as added that was
                       // not saved.
                       if (added)
                           if (auto saved = tavrin::allow::save_allow_rules(rules); !saved)
                               return fail(saved.error().message);
                   }
                   emit(Json{{"rule", rule ? tavrin::allow::allow_rule_json(*rule) : Json()},
                             {"added", added},
                             {"rules", rules_json(rules)}});
                   return 0;
               }});

Registration allow_list({"allow list", "", {}, [](const Args& a) {
                             if (!a.positional.empty())
                                 return fail("usage: tavrin-probe allow list");
                             // Prints the path along with the rules, so the caller can see which
                             // file was read.
                             emit(Json{{"path", tavrin::allow::allow_rules_path().string()},
                                       {"rules", rules_json(tavrin::allow::load_allow_rules())}});
                             return 0;
                         }});

} // namespace
