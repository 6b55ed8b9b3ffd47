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

TEST(Error, KindIsFoundThroughAnyWrapping) {
    const Error busy = Error("another operation is already using this mutex");
    const Error tagged = wrapError("target is busy", busy).withKind(ErrorKind::TargetBusy);
    EXPECT_EQ(tagged.message(), "target is busy: another operation is already using this mutex");
    EXPECT_TRUE(tagged.hasKind(ErrorKind::TargetBusy));
    EXPECT_FALSE(busy.hasKind(ErrorKind::TargetBusy));  // marking makes a new error

    const Error residue =
        Error("ambiguous previous installer residue exists: a.json.trv_installer_tmp")
            .withKind(ErrorKind::SwapLeftover);
    const Error outer = Error::withCause("install failed: x; rollback also failed: y",
                                         wrapError("install failed and was rolled back",
                                                   wrapError("write a.json", residue)))
                            .withKind(ErrorKind::RollbackFailed);
    EXPECT_TRUE(outer.hasKind(ErrorKind::RollbackFailed));
    EXPECT_TRUE(outer.hasKind(ErrorKind::SwapLeftover));
    EXPECT_FALSE(outer.hasKind(ErrorKind::ReadOnlyFile));
    EXPECT_FALSE(outer.hasKind(ErrorKind::None));
    EXPECT_EQ(outer.message(), "install failed: x; rollback also failed: y");

    // A marked sentinel is still the sentinel, and its copies carry the mark.
    const Error refusal =
        Error::sentinel("target folder is not writable").withKind(ErrorKind::TargetNotWritable);
    const Error refused = Error::withCause("target folder is not writable: C:\\mods", refusal);
    EXPECT_TRUE(refused.is(refusal));
    EXPECT_TRUE(refused.hasKind(ErrorKind::TargetNotWritable));
}

}  // namespace
}  // namespace trv
