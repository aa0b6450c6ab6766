// The GL libraries and the driver module loaded ahead of the fork.
#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "DriverFolder.h"
#include "gl/Driver.h"

using namespace Quorvane::Core;

namespace {

std::set<std::string> loadedModules() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            if (info->dlpi_name && *info->dlpi_name) static_cast<std::set<std::string>*>(found)->insert(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

// Brings up a context on a thread of its own and reads a cleared pixel back.
bool drawsBlue() {
    bool drew = false;
    std::thread t([&] { drew = qvtest::DriverFolder::clearsToBlue(); });
    t.join();
    return drew;
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += n + " ";
    return text;
}

}  // namespace

// After the preload the bring-up loads no module of its own: what a forked
// child would load and relocate is already in place. The preload itself
// starts no thread.
TEST(DriverPreload, BringUpFindsEveryModuleLoaded) {
    const qvtest::ChildResult r = qvtest::runInChild([] {
        const int threads = threadCount();
        Driver::PreloadSystemLibraries();
        if (threadCount() != threads) {
            printf("threads %d -> %d\n", threads, threadCount());
            return 1;
        }
        const std::set<std::string> before = loadedModules();
        if (!drawsBlue()) return 2;
        std::set<std::string> added;
        for (const std::string& name : loadedModules())
            if (!before.count(name)) added.insert(name);
        if (!added.empty()) {
            printf("loaded by the bring-up: %s\n", joined(added).c_str());
            return 3;
        }
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Vendor files that name no loadable library are passed over; the GL still
// comes up afterwards.
TEST(DriverPreload, UnusableVendorFilesArePassedOver) {
    const std::string dir = testing::TempDir() + "qv-vendors-" + std::to_string(getpid());
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    struct Case {
        const char* name;
        const char* text;  // null: the file is missing
    };
    const Case cases[] = {
        {"missing", nullptr},
        {"not JSON", "{\"ICD\": "},
        {"not an object", "[1, 2]"},
        {"no ICD", "{\"file_format_version\": \"1.0.0\"}"},
        {"ICD not an object", "{\"ICD\": \"libEGL_mesa.so.0\"}"},
        {"path not a text", "{\"ICD\": {\"library_path\": 7}}"},
        {"no such library", "{\"ICD\": {\"library_path\": \"libqv-no-such-vendor.so.0\"}}"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/" + std::to_string(n++) + ".json";
        if (c.text) {
            std::ofstream(file) << c.text;
        }
        const qvtest::ChildResult r = qvtest::runInChild([&] {
            setenv("__EGL_VENDOR_LIBRARY_FILENAMES", file.c_str(), 1);
            Driver::PreloadSystemLibraries();
            unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
            return drawsBlue() ? 0 : 1;
        });
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    std::filesystem::remove_all(dir);
}
