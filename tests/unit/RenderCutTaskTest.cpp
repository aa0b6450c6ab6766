// The cut task's setters and the fit of the picture into the output frame;
// whole cuts run in tests/process/CutProcessTest.
#include <gtest/gtest.h>

#include "tasks/RenderCutProcess.h"
#include "tasks/RenderCutTask.h"

using namespace Quorvane::Core;

namespace {

// The setters correct values without reporting it, so callers that need the value in force have to
// read it back.
TEST(RenderCutTask, SettersStoreTheirLimits) {
    RenderCutTask task("in.mp4", "out.mp4", kRenderCutVideo);
    // The start is an offset of zero or below: 3 is stored as 0, while -3 is kept.
    task.setStartTime(3);
    EXPECT_EQ(task.startTime(), 0.0f);
    task.setStartTime(-3);
    EXPECT_EQ(task.startTime(), -3.0f);
    task.setDuration(-1);
    EXPECT_EQ(task.duration(), 0.0f);
    task.setDuration(2.5f);
    EXPECT_EQ(task.duration(), 2.5f);
    // Zero is raised to the lower limit of 0.01.
    task.setBitrateControl(0);
    EXPECT_FLOAT_EQ(task.bitrateControl(), 0.01f);
    task.setBitrateControl(0.5f);
    EXPECT_FLOAT_EQ(task.bitrateControl(), 0.5f);
    EXPECT_TRUE(task.isValidType());
    // The constructor accepts an unknown type; isValidType is where it is told apart.
    EXPECT_FALSE(RenderCutTask("a", "b", static_cast<RenderCutTaskType>(3)).isValidType());
}

TEST(RenderCutTask, FitTypesScaleAndCentre) {
    struct Case {
        int fill;
        int sw, sh;
        double rotation;
        float scale;
        float anchorX, anchorY;
    };
    // A 1920 x 1080 picture in a 1080 x 1080 frame has ratios 0.5625 and 1. Fit takes the smaller,
    // fill the larger. A quarter turn swaps the sides first, so the anchor becomes (540, 960), and
    // odd sizes are halved as integers: 1081 gives 540.
    for (const Case& c : {Case{kRenderCutFit, 1920, 1080, 0, 0.5625f, 960, 540},
                          Case{kRenderCutFill, 1920, 1080, 0, 1.0f, 960, 540},
                          Case{kRenderCutFitWidth, 1920, 1080, 0, 0.5625f, 960, 540},
                          Case{kRenderCutFitHeight, 1920, 1080, 0, 1.0f, 960, 540},
                          Case{kRenderCutFit, 1920, 1080, 90, 0.5625f, 540, 960},
                          Case{kRenderCutFit, 1921, 1081, 270, 1080.0f / 1921.0f, 540, 960},
                          Case{7, 1920, 1080, 0, 2.0f, 960, 540}}) {
        RenderCutTask task("in.mp4", "out.mp4", kRenderCutVideo);
        task.setSize(1080, 1080);
        // Set before the fit so that a replaced scale can be told from a kept one: fill type 7 is
        // unknown and keeps 2, though the picture is still centred.
        task.setScale(2.0f);
        task.setFillType(static_cast<RenderCutFillType>(c.fill));
        task.applyFit(c.sw, c.sh, c.rotation);
        EXPECT_FLOAT_EQ(task.scale().x, c.scale) << c.fill << " " << c.rotation;
        EXPECT_FLOAT_EQ(task.scale().y, c.scale) << c.fill << " " << c.rotation;
        EXPECT_FLOAT_EQ(task.anchor().x, c.anchorX);
        EXPECT_FLOAT_EQ(task.anchor().y, c.anchorY);
        EXPECT_FLOAT_EQ(task.position().x, 540);
        EXPECT_FLOAT_EQ(task.position().y, 540);
    }
    // Without a fill type the transform is the caller's.
    RenderCutTask plain("in.mp4", "out.mp4", kRenderCutVideo);
    plain.setSize(1080, 1080);
    plain.setAnchor(3, 4);
    plain.applyFit(1920, 1080, 0);
    // With no fill type set, applyFit does not even centre the picture, so the anchor of 3
    // survives.
    EXPECT_FLOAT_EQ(plain.anchor().x, 3);
    EXPECT_FLOAT_EQ(plain.scale().x, 1);
}

// The C functions take the address of a slot. A null address or a slot holding zero gives -1 from
// the calls checked here.
TEST(RenderCutProcess, HandleSlot) {
    unsigned long empty = 0;
    EXPECT_EQ(ve_render_cut_process_start(&empty), -1);
    EXPECT_EQ(ve_render_cut_process_start(nullptr), -1);
    EXPECT_EQ(ve_render_cut_process_set_size(&empty, 1, 1), -1);
    ve_render_cut_process_release(&empty);

    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_cut_process(&handle, "in.mp4", "out.mp4", kRenderCutVideo), 0);
    // The slot holds the task's address as an integer, so casting it back shows what the C calls
    // stored. Use this pointer only until the release below.
    auto* task = reinterpret_cast<RenderCutTask*>(handle);
    EXPECT_EQ(ve_render_cut_process_set_size(&handle, 160, 90), 0);
    EXPECT_EQ(ve_render_cut_process_set_transform(&handle, 1, 2, 3, 4, 0.5f, 90), 0);
    EXPECT_EQ(ve_render_cut_process_set_start_time(&handle, 2), 0);
    EXPECT_EQ(ve_render_cut_process_set_duration(&handle, 1.5f), 0);
    EXPECT_EQ(task->width(), 160);
    EXPECT_FLOAT_EQ(task->anchor().y, 2);
    EXPECT_FLOAT_EQ(task->position().x, 3);
    EXPECT_FLOAT_EQ(task->scale().y, 0.5f);
    // The call returned 0 for a start of 2, yet the setter's limit still applied and stored 0.
    EXPECT_EQ(task->startTime(), 0.0f);
    EXPECT_EQ(task->duration(), 1.5f);
    ve_render_cut_process_release(&handle);
    EXPECT_EQ(handle, 0u);

    // A handed-over task belongs to the slot.
    ASSERT_EQ(ve_create_render_cut_process_from_cut_task(&handle, new RenderCutTask("a", "b.mp4", kRenderCutGif)), 0);
    ve_render_cut_process_release(&handle);
    EXPECT_EQ(handle, 0u);
}

}  // namespace
