// Device 1 loads the GL libraries from ./drivers/ of the working directory.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "gl/Driver.h"
#include "gl/GLContext.h"

using namespace Quorvane::Core;

namespace {

std::string systemPathOf(const char* library, const char* symbol) {
    void* h = dlopen(library, RTLD_LAZY);
    if (!h) return "";
    Dl_info info{};
    std::string path;
    if (dladdr(dlsym(h, symbol), &info) && info.dli_fname) path = info.dli_fname;
    dlclose(h);
    return path;
}

class DeviceSelection : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qv-device-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        mOldCwd = cwd;
        ASSERT_EQ(chdir(mDir.c_str()), 0);
    }
    void TearDown() override {
        if (chdir(mOldCwd.c_str()) != 0) perror("chdir");
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }
    void makeDrivers() {
        std::string egl = systemPathOf("libEGL.so", "eglGetError");
        std::string gles = systemPathOf("libGLESv2.so", "glGetError");
        ASSERT_FALSE(egl.empty());
        ASSERT_FALSE(gles.empty());
        ASSERT_EQ(mkdir("drivers", 0755), 0);
        ASSERT_EQ(symlink(egl.c_str(), "drivers/libEGL.so"), 0);
        ASSERT_EQ(symlink(gles.c_str(), "drivers/libGLESv2.so"), 0);
    }
    std::string mDir, mOldCwd;
};

TEST_F(DeviceSelection, LocalDriverFolderSelectsDeviceOne) {
    makeDrivers();
    EXPECT_TRUE(Driver::IsDeviceSupported(kGLDeviceCPU));
    GLDevice device = kGLDeviceDefault;
    bool drew = false;
    std::thread t([&] {
        Driver::SetDriverDevice(kGLDeviceCPU);
        device = Driver::Device();
        GLContext* ctx = GLContextGet(16, 16, nullptr);
        if (ctx && GLContextMakeCurrent(ctx)) {
            Driver::GL()->glClearColor(0, 0, 1, 1);
            Driver::GL()->glClear(GL_COLOR_BUFFER_BIT);
            unsigned char px[4] = {};
            Driver::GL()->glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            drew = px[0] == 0 && px[2] == 255 && px[3] == 255;
        }
        GLContextDoneUse(ctx);
    });
    t.join();
    EXPECT_EQ(device, kGLDeviceCPU);
    EXPECT_TRUE(drew);
}

TEST_F(DeviceSelection, MissingDriverFolderFallsBackToTheSystemLibraries) {
    EXPECT_FALSE(Driver::IsDeviceSupported(kGLDeviceCPU));
    GLDevice device = kGLDeviceCPU;
    std::thread t([&] {
        Driver::SetDriverDevice(kGLDeviceCPU);
        device = Driver::Device();
    });
    t.join();
    EXPECT_EQ(device, kGLDeviceDefault);
}

TEST(SharedLibrary, DoesNotLinkEGLOrGLES) {
    std::string cmd = std::string("readelf -d '") + QV_BINARY_DIR + "/libquorvane.so'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) out += buf;
    ASSERT_EQ(pclose(p), 0);
    EXPECT_NE(out.find("NEEDED"), std::string::npos) << out;
    EXPECT_EQ(out.find("libEGL"), std::string::npos) << out;
    EXPECT_EQ(out.find("libGLES"), std::string::npos) << out;
}

}  // namespace
