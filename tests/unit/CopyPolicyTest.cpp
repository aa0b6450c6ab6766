/*
 * Pins down what a copy receives: OwnedPtr duplicates the object it points to, while FreshOnCopy
 * and PendingFlag ignore the source's value and start over from a default.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/FreshOnCopy.h"
#include "foundation/OwnedPtr.h"

using namespace Quorvane::Core;

TEST(OwnedPtrTest, ADeepCopyOwnsItsOwnObject) {
    OwnedPtr<std::string> a(new std::string("pin"));
    OwnedPtr<std::string> b(a);
    ASSERT_TRUE(b);
    EXPECT_NE(b.get(), a.get());
    EXPECT_EQ(*b, "pin");
    *a = "moved";
    // Read again after the write through a; a string shared by both would show up here as "moved".
    EXPECT_EQ(*b, "pin");
    const OwnedPtr<std::string> none;
    const OwnedPtr<std::string> noneCopied(none);
    EXPECT_FALSE(noneCopied);
}

TEST(FreshOnCopyTest, AnOwnedObjectIsNotCopied) {
    FreshOnCopy<std::unique_ptr<std::string>> a;
    a->reset(new std::string("pin"));
    FreshOnCopy<std::unique_ptr<std::string>> b(a);
    EXPECT_FALSE(*b);
    EXPECT_EQ(**a, "pin");
    b->reset(new std::string("own"));
    EXPECT_EQ(**b, "own");
}

TEST(FreshOnCopyTest, ACopyStartsFromTheDefault) {
    FreshOnCopy<std::vector<int>> a;
    a->push_back(7);
    const FreshOnCopy<std::vector<int>> b(a);
    EXPECT_TRUE(b->empty());
    EXPECT_EQ(a->size(), 1u);
}

TEST(FreshOnCopyTest, APendingFlagIsSetInACopy) {
    PendingFlag done;
    // Cleared first, so the true found in the copy must come from its default and not from the
    // source.
    done = false;
    const PendingFlag copy(done);
    EXPECT_FALSE(done);
    EXPECT_TRUE(copy);
}
