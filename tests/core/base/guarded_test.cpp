/*
 * Checks that a lock-wrapped value runs its callbacks one at a time, and that an exception
 * escaping one callback turns later calls into errors.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "base/guarded.hpp"

using namespace tavrin;

TEST(Guarded, SerialisesAccessAndReturnsValues)
{
    Guarded<int> counter(0);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                ASSERT_TRUE(counter.with([](int& v) { ++v; }));
        });
    // Destroying a jthread joins it, so all 8 × 1000 increments are done before the total is read.
    threads.clear();
    EXPECT_EQ(*counter.with([](int& v) { return v; }), 8000);
}

TEST(Guarded, ThrowInsidePoisonsForLaterCallers)
{
    Guarded<std::vector<int>> g;
    EXPECT_THROW((void)g.with([](std::vector<int>&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_TRUE(g.is_poisoned());
    auto r = g.with([](std::vector<int>& v) { return v.size(); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "poisoned lock: another task failed inside");
}
