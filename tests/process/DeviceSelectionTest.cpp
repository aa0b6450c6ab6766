// Device 1 loads the GL libraries from ./drivers/ of the working directory.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "DriverFolder.h"
#include "gl/Driver.h"
#include "gl/GLContext.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace {

// Checks which GL libraries a thread's driver ends up with, and when they are loaded and released.
// The fixture tests first prepare a driver folder, then choose a device on a separate thread, and
// the test thread reads the results after joining it. The later tests need no folder: one counts
// library loads across repeated system device checks, the other inspects the built shared
// library's dynamic section.
class DeviceSelection : public ::testing::Test {
protected:
    void makeDrivers(bool withDrivers = true) {
        mFolder.reset(new qvtest::DriverFolder(withDrivers));
        ASSERT_TRUE(mFolder->ok());
    }
    void TearDown() override { mFolder.reset(); }
    std::unique_ptr<qvtest::DriverFolder> mFolder;
};

TEST_F(DeviceSelection, LocalDriverFolderSelectsDeviceOne) {
    makeDrivers();
    EXPECT_TRUE(Driver::IsDeviceSupported(kGLDeviceCPU));
    // Starts at the opposite of the expected device, so a thread that leaves it unset fails the
    // test.
    GLDevice device = kGLDeviceDefault;
    bool drew = false;
    std::thread t([&] {
        Driver::SetDriverDevice(kGLDeviceCPU);
        device = Driver::Device();
        drew = qvtest::DriverFolder::clearsToBlue();
    });
    t.join();
    EXPECT_EQ(device, kGLDeviceCPU);
    EXPECT_TRUE(drew);
}

TEST_F(DeviceSelection, MissingDriverFolderFallsBackToTheSystemLibraries) {
    makeDrivers(false);
    EXPECT_FALSE(Driver::IsDeviceSupported(kGLDeviceCPU));
    GLDevice device = kGLDeviceCPU;
    std::thread t([&] {
        Driver::SetDriverDevice(kGLDeviceCPU);
        device = Driver::Device();
    });
    t.join();
    EXPECT_EQ(device, kGLDeviceDefault);
}

TEST_F(DeviceSelection, ADeviceWhoseLibrariesHoldNoGLFailsTheTaskAndTheProcessGoesOn) {
    // ./drivers holds loadable libraries without a single EGL or GL function.
    makeDrivers(false);
    // libm loads like any library but exports no GL, so the links below pass the support check and
    // the failure surfaces only when a context is made.
    const std::string other = qvtest::DriverFolder::systemPathOf("libm.so.6", "cos");
    ASSERT_FALSE(other.empty());
    ASSERT_EQ(mkdir("drivers", 0755), 0);
    ASSERT_EQ(symlink(other.c_str(), "drivers/libEGL.so"), 0);
    ASSERT_EQ(symlink(other.c_str(), "drivers/libGLESv2.so"), 0);
    ASSERT_TRUE(Driver::IsDeviceSupported(kGLDeviceCPU));

    bool contextIsNull = false;
    bool started = true;
    int error = 0;
    std::thread t([&] {
        Driver::SetDriverDevice(kGLDeviceCPU);
        contextIsNull = GLContextGet(16, 16, nullptr) == nullptr;
    });
    t.join();
    // A new thread, so the task has to select the CPU device through its own render mode.
    std::thread task([&] {
        RenderTask render((mFolder->path() + "/clip.mp4").c_str(), 64, 48, 25, 5, nullptr);
        render.setTaskRenderMode(kTaskRenderModeCPU);
        started = render.start();
        error = render.error();
    });
    task.join();
    EXPECT_TRUE(contextIsNull);
    EXPECT_FALSE(started);
    EXPECT_EQ(error, -1);
    EXPECT_FALSE(std::filesystem::exists(mFolder->path() + "/clip.mp4"));
}

TEST_F(DeviceSelection, ADriverIsFreedWithItsThread) {
    // While the thread's driver lives it holds the libraries of ./drivers open.
    makeDrivers();
    auto loaded = [] {
        // RTLD_NOLOAD returns a handle only if the library is already resident. That handle still
        // adds a reference, which must be closed or the probe itself would keep the library
        // loaded.
        void* h = dlopen("./drivers/libGLESv2.so", RTLD_LAZY | RTLD_NOLOAD);
        if (h) dlclose(h);
        return h != nullptr;
    };
    ASSERT_FALSE(loaded());
    bool loadedInThread = false;
    std::thread t([&] {
        Driver::SetDriverDevice(kGLDeviceCPU);
        loadedInThread = loaded();
    });
    // Thread-local destructors have finished once join returns, so the check after it sees the
    // state without the thread's driver.
    t.join();
    EXPECT_TRUE(loadedInThread);
    EXPECT_FALSE(loaded());
}

// Objects the dynamic loader has loaded into this process so far.
unsigned long long loadsSoFar() {
    unsigned long long adds = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* total) {
            *static_cast<unsigned long long*>(total) = info->dlpi_adds;
            // The counter is process-wide, so the first entry is enough and a nonzero return ends
            // the walk.
            return 1;
        },
        &adds);
    return adds;
}

TEST(SystemLibraries, AreLoadedOncePerProcess) {
    // The check loads them; checking again and a thread's driver load nothing more.
    ASSERT_TRUE(Driver::IsDeviceSupported(kGLDeviceDefault));
    // dlpi_adds never falls on an unload. With 40 here, unloading and reloading one library would
    // give 41 and fail the final comparison.
    const unsigned long long loads = loadsSoFar();
    EXPECT_TRUE(Driver::IsDeviceSupported(kGLDeviceDefault));
    GLDevice device = kGLDeviceCPU;
    std::thread t([&] {
        Driver::SetDriverDevice(kGLDeviceDefault);
        device = Driver::Device();
    });
    t.join();
    EXPECT_EQ(device, kGLDeviceDefault);
    EXPECT_TRUE(Driver::IsDeviceSupported(kGLDeviceDefault));
    EXPECT_EQ(loadsSoFar(), loads);
}

TEST(SharedLibrary, DoesNotLinkEGLOrGLES) {
    std::string cmd = std::string("readelf -d '") + QV_BINARY_DIR + "/libquorvane.so'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) out += buf;
    // A shell that cannot find readelf exits with 127, which stops the test here.
    ASSERT_EQ(pclose(p), 0);
    // Guards the two checks below, which would also pass on empty output.
    EXPECT_NE(out.find("NEEDED"), std::string::npos) << out;
    EXPECT_EQ(out.find("libEGL"), std::string::npos) << out;
    EXPECT_EQ(out.find("libGLES"), std::string::npos) << out;
}

}  // namespace
