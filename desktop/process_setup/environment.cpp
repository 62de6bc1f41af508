#include "process_setup/environment.hpp"

#include <cstdlib>
#include <malloc.h>
#include <string>
#include <string_view>

#include "process/child_environment.hpp"
#include "process_setup/texts.hpp"

namespace tavrin::process_setup {

void prepare_web_view_environment(RunMode mode)
{
    // A value the user set is theirs to keep; ours are for our web and network processes
    // alone.
    process::set_own_default(texts::full_collection_timer_variable, texts::full_collection_timer_share);
    process::set_own_default(texts::malloc_arena_variable, texts::malloc_arena_value);
    process::set_own_default(texts::malloc_mmap_threshold_variable, texts::malloc_mmap_threshold_value);
    if (mode == RunMode::automation)
        return;
    for (std::string_view name : texts::inspector_variables)
        ::unsetenv(std::string(name).c_str());
}

void bound_malloc_arenas()
{
    // A bound the user set for this program stays.
    if (!std::getenv(std::string(texts::malloc_arena_variable).c_str()))
        ::mallopt(M_ARENA_MAX, texts::malloc_arena_max);
    if (!std::getenv(std::string(texts::malloc_mmap_threshold_variable).c_str()))
        ::mallopt(M_MMAP_THRESHOLD, texts::malloc_mmap_threshold);
}

bool test_panic_in_context()
{
    const char* value = std::getenv(std::string(texts::test_panic_variable).c_str());
    return value && std::string_view(value) == texts::test_panic_context;
}

} // namespace tavrin::process_setup
