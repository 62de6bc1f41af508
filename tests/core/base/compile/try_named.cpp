// Compiled by the tests, never linked: TRY over a named Result must not compile, and
// the spelled-out move must.
#include "base/error.hpp"

namespace tavrin {

Result<int> number();

Result<int> twice()
{
    auto r = number();
#ifdef TAVRIN_TRY_NAMED
    int n = TRY(r);
#else
    int n = TRY(std::move(r));
#endif
    return 2 * n;
}

} // namespace tavrin
