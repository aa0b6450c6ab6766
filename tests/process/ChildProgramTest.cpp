// The program a render child executes after its fork: it is found beside the
// library, refuses anything but a record of its own library, and a library
// without it renders in the fork.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/QVCommon.h"
#include "foundation/FlatRecord.h"
#include "ChildProcess.h"
#include "tasks/ChildProgram.h"

namespace fs = std::filesystem;
using Quorvane::Core::FlatWriter;

namespace {

// A record file made by `fill`, its descriptor left open across exec.
int recordFile(const std::function<void(FlatWriter&)>& fill) {
    FlatWriter record;
    fill(record);
    const int fd = Quorvane::Core::writeFlatRecordFile(record, "child-program-test");
    if (fd >= 0) fcntl(fd, F_SETFD, 0);
    return fd;
}

TEST(ChildProgram, IsFoundBesideTheLibrary) {
    const std::string& program = ChildProgram::path();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(fs::path(program).filename(), "qv-render-child");
    EXPECT_EQ(fs::path(program).parent_path().filename(), "quorvane");
    EXPECT_EQ(access(program.c_str(), X_OK), 0);
}

// Run by hand, or handed a record that is not its own library's whole render,
// image or cut record, the program says so and ends with 2, rendering
// nothing.
TEST(ChildProgram, RefusesWhatNoStartOfItsLibraryHandedIt) {
    const std::string program = ChildProgram::path();
    ASSERT_FALSE(program.empty());
    struct Case {
        const char* name;
        std::function<int()> record;  // a descriptor, or -1 for none
        const char* argument;         // when no record is made
        const char* says;
    };
    const Case cases[] = {
        {"no argument", [] { return -1; }, nullptr, "run only by the Quorvane library"},
        {"not a number", [] { return -1; }, "abc", "run only by the Quorvane library"},
        {"standard output", [] { return -1; }, "1", "run only by the Quorvane library"},
        {"a closed descriptor", [] { return -1; }, "987", "cannot be read"},
        {"not a record", [] { return recordFile([](FlatWriter& r) { r.put(std::string("hello")); }); }, nullptr,
         "is not one of this library"},
        {"another library's record",
         [] {
             return recordFile([](FlatWriter& r) {
                 r.put(std::string("quorvane child record"));
                 r.put(std::string("0.0.1-elsewhere"));
                 r.put(std::string("render"));
             });
         },
         nullptr, "is not one of this library"},
        {"a render record cut short",
         [] {
             return recordFile([](FlatWriter& r) {
                 r.put(std::string("quorvane child record"));
                 r.put(Quorvane::Core::QVVersion());
                 r.put(std::string("render"));
             });
         },
         nullptr, "cut short"},
        {"a whole header of another role",
         [] { return recordFile([](FlatWriter& r) { r = ChildProgram::begin("painting"); }); }, nullptr,
         "unknown role painting"},
        {"a render record without the render",
         [] { return recordFile([](FlatWriter& r) { r = ChildProgram::begin("render"); }); }, nullptr,
         "is not whole"},
        {"an image record without its fork",
         [] { return recordFile([](FlatWriter& r) { r = ChildProgram::begin("image"); }); }, nullptr,
         "is not whole"},
        {"an image record without the batch",
         [] { return recordFile([](FlatWriter& r) { r = ChildProgram::beginForked("image", -1, -1); }); },
         nullptr, "is not whole"},
        {"a cut record without the cut",
         [] { return recordFile([](FlatWriter& r) { r = ChildProgram::beginForked("cut", -1, -1); }); }, nullptr,
         "is not whole"},
    };
    for (const Case& c : cases) {
        const int fd = c.record();
        const std::string argument = fd >= 0 ? std::to_string(fd) : c.argument ? c.argument : "";
        const qvtest::ChildResult r = qvtest::runInChild([&] {
            dup2(STDOUT_FILENO, STDERR_FILENO);
            if (argument.empty())
                execl(program.c_str(), "qv-render-child", static_cast<char*>(nullptr));
            else
                execl(program.c_str(), "qv-render-child", argument.c_str(), static_cast<char*>(nullptr));
            return 91;
        });
        if (fd >= 0) close(fd);
        EXPECT_TRUE(r.exited) << c.name << "\n" << r.output;
        EXPECT_EQ(r.exitCode, 2) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << "\n" << r.output;
    }
}

}  // namespace
