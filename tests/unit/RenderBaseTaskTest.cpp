/*
 * Checks the bookkeeping a render task does before rendering: its filter and watermark lists and
 * its delegate pointer. A small concrete task gives the base's virtual methods empty answers and
 * turns the stored entries into plain lists. The tests add entries, keep the keys returned, remove
 * by key and compare what remains and in which order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tasks/RenderBaseTask.h"
#include "tasks/RenderDelegate.h"

using namespace Quorvane::Core;

namespace {

// Nothing renders here: start returns false and commit is empty, so whatever the tests observe
// comes from the base class.
class NullTask : public RenderBaseTask {
public:
    void commit() override {}
    bool start() override { return false; }
    bool isRendering() override { return false; }
    void cancel() override {}

    // Drops the key of each entry, so a test can compare folders and order without knowing the
    // generated keys.
    std::vector<std::string> filterFolders() const {
        std::vector<std::string> out;
        for (const auto& f : mFilters) out.push_back(f.first);
        return out;
    }
    std::vector<float> watermarkStarts() const {
        std::vector<float> out;
        for (const auto& w : mWatermarks) out.push_back(w.first.mTime.x);
        return out;
    }
    RenderDelegate* delegate() const { return mDelegate; }
};

// The start time is the watermark's identity in these tests, so each one gets a different value.
Watermark mark(float start) {
    Watermark w;
    w.mFiles = {"a.png"};
    w.mTime = Vec2(start, 1.0f);
    return w;
}

}  // namespace

TEST(RenderBaseTaskTest, FiltersKeepCallOrderAndRemoveOnlyTheNamedEntry) {
    NullTask task;
    std::string a = task.addFilter("f/a/");
    std::string b = task.addFilter("f/b/");
    std::string c = task.addFilter("f/c/");
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    // An unknown key leaves the list alone, and so does removing b a second time further down.
    task.removeFilter("never-returned");
    EXPECT_EQ(task.filterFolders(), (std::vector<std::string>{"f/a/", "f/b/", "f/c/"}));
    task.removeFilter(b);
    EXPECT_EQ(task.filterFolders(), (std::vector<std::string>{"f/a/", "f/c/"}));
    task.removeFilter(b);
    EXPECT_EQ(task.filterFolders(), (std::vector<std::string>{"f/a/", "f/c/"}));
    task.removeAllFilter();
    EXPECT_TRUE(task.filterFolders().empty());
}

TEST(RenderBaseTaskTest, WatermarksKeepCallOrderAndRemoveOnlyTheNamedEntry) {
    NullTask task;
    std::string a = task.addWatermark(mark(1.0f));
    std::string b = task.addWatermark(mark(2.0f));
    std::string c = task.addWatermark(mark(3.0f));
    task.removeWatermark("unknown");
    EXPECT_EQ(task.watermarkStarts(), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    task.removeWatermark(a);
    EXPECT_EQ(task.watermarkStarts(), (std::vector<float>{2.0f, 3.0f}));
    ASSERT_EQ(task.watermarks().size(), 2u);
    // The second half of an entry is the key that addWatermark returned. Removing the first entry
    // must not renumber the later ones.
    EXPECT_EQ(task.watermarks()[1].second, c);
    task.removeAllWatermark();
    EXPECT_TRUE(task.watermarks().empty());
    (void)b;
}

TEST(RenderBaseTaskTest, ContextIsNullAndDelegateIsOnlyStored) {
    NullTask task;
    EXPECT_EQ(task.context(), nullptr);
    {
        // A delegate overriding nothing accepts every call.
        RenderDelegate plain;
        plain.renderStarted();
        plain.renderUpdate(0.5f);
        plain.renderInfo();
        plain.renderError(20001);
        plain.renderCancelled();
        plain.renderEnd(true);
        task.setRenderDelegate(&plain);
        EXPECT_EQ(task.delegate(), &plain);
    }
    // The delegate is a local of the block above, so the task has to let go of it once that block
    // has ended.
    task.setRenderDelegate(nullptr);
    EXPECT_EQ(task.delegate(), nullptr);
}
