/*
 * Checks three building blocks of error handling: an errno value turned into an Error, a file
 * descriptor with a single owner, and the copying of a Result. The descriptor tests ask the kernel
 * whether a number is still open instead of relying on the owner's own word.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

using namespace tavrin;

namespace {

TEST(FromErrno, OnlyAnAbsentEntryIsNotFound)
{
    struct Case {
        int err;
        int code;
    };
    const Case cases[] = {
        {ENOENT, error_code::not_found}, {ENOTDIR, error_code::io}, // a file where a folder should be is no absence
        {EACCES, error_code::io},        {EPERM, error_code::io},   {EISDIR, error_code::io},
        {ELOOP, error_code::io},         {EEXIST, error_code::io},  {ENOSPC, error_code::io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.err));
        Error e = Error::from_errno(c.err);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, fmt::format("{} (os error {})", std::strerror(c.err), c.err));
    }
    EXPECT_EQ(Error::from_errno(ENOENT).message, "No such file or directory (os error 2)");
}

// F_GETFD fails on a closed number. It would succeed again if the number were reused, so nothing
// may be opened between a close and this check.
bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceWhateverPathItTakes)
{
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd a(raw);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), raw);
        UniqueFd c;
        c = std::move(b);
        // Still open after two moves: the emptied owners a and b must not close what they gave
        // away.
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    UniqueFd released(kept);
    EXPECT_EQ(released.release(), kept);
    EXPECT_TRUE(is_open(kept));
    // Takes over the number that released gave up. If released still held it, it would be closed a
    // second time at the end of the test.
    UniqueFd closing(kept);
    EXPECT_TRUE(closing.close());
    EXPECT_FALSE(closing.valid());
    EXPECT_FALSE(is_open(kept));
    EXPECT_TRUE(closing.close()); // nothing left to close
}

TEST(ResultType, CopiesKeepTheValueOfABoolResult)
{
    // A non-const copy must not turn into "has a value" for Result<bool>.
    Result<bool> no = false;
    // The source is not const, so a constructor template taking any type would match better than
    // the copy constructor. Going through the conversion to bool, it would store true, because no
    // has a value, instead of false.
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
