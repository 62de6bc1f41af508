#include <gtest/gtest.h>

#include "base/error.hpp"

using namespace tavrin;

namespace {

TEST(ResultType, CopiesKeepTheValueOfABoolResult)
{
    // A non-const copy must not turn into "has a value" for Result<bool>.
    Result<bool> no = false;
    Result<bool> copy = no;
    ASSERT_TRUE(copy);
    EXPECT_FALSE(*copy);
    Result<bool> assigned = true;
    assigned = no;
    EXPECT_FALSE(*assigned);
    Result<bool> failed = fail("x");
    Result<bool> failed_copy = failed;
    ASSERT_FALSE(failed_copy);
    EXPECT_EQ(failed_copy.error().message, "x");
}

} // namespace
