#include "error.h"

#include <gtest/gtest.h>

namespace trv {
namespace {

TEST(Error, WrappingKeepsTheCauseMatchable) {
    Error cause("access denied", 5);
    Error wrapped = wrapError("write a.json", wrapError("atomic", cause));
    EXPECT_EQ(wrapped.message(), "write a.json: atomic: access denied");
    EXPECT_EQ(wrapped.systemCode(), 5u);
    EXPECT_TRUE(wrapped.matches(cause));
    EXPECT_FALSE(wrapped.matches(Error("access denied", 6)));
}

TEST(Error, SentinelIsRecognisedByIdentityOnly) {
    const Error cancelled = Error::sentinel("installation cancelled by user");
    const Error copy = cancelled;
    EXPECT_TRUE(copy.is(cancelled));
    EXPECT_TRUE(wrapError("outer", wrapError("inner", cancelled)).is(cancelled));

    // The same text, or another sentinel with the same text, is not the sentinel.
    EXPECT_FALSE(Error("installation cancelled by user").is(cancelled));
    EXPECT_FALSE(wrapError("outer", Error("installation cancelled by user")).is(cancelled));
    EXPECT_FALSE(Error::sentinel("installation cancelled by user").is(cancelled));
    // Only sentinels are targets of identity.
    EXPECT_FALSE(cancelled.is(Error("installation cancelled by user")));
}

}  // namespace
}  // namespace trv
