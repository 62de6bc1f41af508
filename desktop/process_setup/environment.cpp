#include "process_setup/environment.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "process/child_environment.hpp"
#include "process_setup/texts.hpp"

namespace tavrin::process_setup {

void prepare_web_view_environment(RunMode mode)
{
    // A value the user set is theirs to keep; ours is for our web process alone.
    process::set_own_default(texts::full_collection_timer_variable, texts::full_collection_timer_share);
    if (mode == RunMode::automation)
        return;
    for (std::string_view name : texts::inspector_variables)
        ::unsetenv(std::string(name).c_str());
}

bool test_panic_in_context()
{
    const char* value = std::getenv(std::string(texts::test_panic_variable).c_str());
    return value && std::string_view(value) == texts::test_panic_context;
}

} // namespace tavrin::process_setup
