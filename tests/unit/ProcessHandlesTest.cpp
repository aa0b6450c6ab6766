// Handle slots of the image and cut processes that name no live record (a
// copy of a released slot, a value no create call gave) are answered as
// empty slots and named in an ERROR, never followed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TextFixtures.h"
#include "tasks/RenderCutProcess.h"
#include "tasks/RenderImageProcess.h"

using namespace Quorvane::Core;

namespace {

struct Call {
    const char* name;
    std::function<int(unsigned long*)> run;  // the answer; release answers 0
    int emptyAnswer;
};

const std::vector<Call>& imageCalls() {
    static const std::vector<Call> calls = {
        {"ve_render_image_process_set_filters", [](unsigned long* h) { return ve_render_image_process_set_filters(h, {"f/"}); }, -1},
        {"ve_render_image_process_set_watermarks", [](unsigned long* h) { return ve_render_image_process_set_watermarks(h, {}); }, -1},
        {"ve_render_image_process_add_filter", [](unsigned long* h) { return ve_render_image_process_add_filter(h, "f/"); }, -1},
        {"ve_render_image_process_add_watermark",
         [](unsigned long* h) { return ve_render_image_process_add_watermark(h, {"w.png"}, 0, 0, 0, 1, 1, 1); }, -1},
        {"ve_render_image_process_start", [](unsigned long* h) { return ve_render_image_process_start(h); }, 1},
        {"ve_render_image_process_release", [](unsigned long* h) { return ve_render_image_process_release(h), 0; }, 0},
    };
    return calls;
}

const std::vector<Call>& cutCalls() {
    static const std::vector<Call> calls = {
        {"ve_render_cut_process_set_size", [](unsigned long* h) { return ve_render_cut_process_set_size(h, 16, 16); }, -1},
        {"ve_render_cut_process_set_transform",
         [](unsigned long* h) { return ve_render_cut_process_set_transform(h, 1, 2, 3, 4, 0.5f, 90); }, -1},
        {"ve_render_cut_process_set_start_time", [](unsigned long* h) { return ve_render_cut_process_set_start_time(h, -1); }, -1},
        {"ve_render_cut_process_set_duration", [](unsigned long* h) { return ve_render_cut_process_set_duration(h, 1); }, -1},
        {"ve_render_cut_process_start", [](unsigned long* h) { return ve_render_cut_process_start(h); }, -1},
        {"ve_render_cut_process_release", [](unsigned long* h) { return ve_render_cut_process_release(h), 0; }, 0},
    };
    return calls;
}

// Every call on `slot` gives the empty slot's answer, leaves the slot as it
// is and says in one ERROR line that the handle holds no live record.
void expectAnsweredAsEmpty(const std::vector<Call>& calls, unsigned long slot, const std::string& record) {
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        unsigned long handle = slot;
        int answer = 12345;
        const std::string log = qvtest::captureLog([&] { answer = call.run(&handle); });
        EXPECT_EQ(answer, call.emptyAnswer);
        EXPECT_EQ(handle, slot);
        const std::string line = qvtest::lineWith(log, std::string(call.name) + ": the handle holds no live " + record);
        EXPECT_NE(line.find("[ERROR]"), std::string::npos) << log;
    }
}

TEST(ProcessHandles, ImageHandlesOfReleasedOrUnknownRecordsAreAnsweredByName) {
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_image_process(&handle, {"a.png"}, "out/"), 0);
    const unsigned long copy = handle;
    ve_render_image_process_release(&handle);
    EXPECT_EQ(handle, 0u);
    expectAnsweredAsEmpty(imageCalls(), copy, "image process record");
    expectAnsweredAsEmpty(imageCalls(), 0xdeadbeef0UL, "image process record");

    // A live record beside them still takes its settings.
    ASSERT_EQ(ve_create_render_image_process(&handle, {"a.png"}, "out/"), 0);
    EXPECT_EQ(ve_render_image_process_add_filter(&handle, "f/"), 0);
    ve_render_image_process_release(&handle);
    EXPECT_EQ(handle, 0u);
}

TEST(ProcessHandles, CutHandlesOfReleasedOrUnknownTasksAreAnsweredByName) {
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_cut_process(&handle, "in.mp4", "out.mp4", kRenderCutVideo), 0);
    const unsigned long copy = handle;
    ve_render_cut_process_release(&handle);
    EXPECT_EQ(handle, 0u);
    expectAnsweredAsEmpty(cutCalls(), copy, "cut process task");
    expectAnsweredAsEmpty(cutCalls(), 0xdeadbeef0UL, "cut process task");

    // A task handed over twice (a second start of the JNI's) is owned once.
    auto* task = new RenderCutTask("in.mp4", "out.mp4", kRenderCutVideo);
    ASSERT_EQ(ve_create_render_cut_process_from_cut_task(&handle, task), 0);
    ASSERT_EQ(ve_create_render_cut_process_from_cut_task(&handle, task), 0);
    EXPECT_EQ(ve_render_cut_process_set_size(&handle, 32, 16), 0);
    EXPECT_EQ(task->width(), 32);
    ve_render_cut_process_release(&handle);
    EXPECT_EQ(handle, 0u);
}

}  // namespace
