// The painter's program reader: "#!" lines split as the kernel splits them,
// ELF loaders read only from inside the bytes read (offsets that wrap, tables
// past the end, names without their zero byte), and the walk over
// interpreters and loaders, which a file met twice ends.
#include <gtest/gtest.h>
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "ElfFixtures.h"
#include "TempFolder.h"
#include "foundation/Confinement.h"
#include "foundation/SafeFile.h"

using namespace Quorvane::Core;
using Confinement::ProgramHead;
using qvtest::elfProgram;
using qvtest::elfTailOffset;

namespace {

// Serves both as text inside made-up ELF files and, in the walk below, as a real file of the
// machine running the test.
const std::string kLoader = "/lib64/ld-linux-x86-64.so.2";

TEST(ProgramHead, ScriptLinesAndElfHeadersAreReadInsideTheirBytes) {
    // The size in a loader entry counts the closing zero byte, so the name carries one: 27
    // characters and the zero make 28.
    const std::string named = kLoader + std::string(1, '\0');
    // Where the bytes after one program header begin: 64 for the ELF header and 56 for the entry,
    // 120. A size of ~0 added to that wraps to 119, which lies inside the file, so a reader
    // comparing only the sum would accept it. The size has to be checked against what is left
    // after the offset.
    const uint64_t tail = elfTailOffset(1);
    const struct {
        const char* name;
        // Cases with an embedded zero byte pass an explicit length, as a plain literal would end
        // at the zero.
        std::string bytes;
        // The kind is decided by the first bytes and stands even when a fault is reported.
        ProgramHead::Kind kind;
        // Stays empty when the line is cut within the path, because a shortened path could name a
        // different file. A cut argument is tolerated.
        std::string interpreter;
        std::string argument;
        const char* fault;  // part of the fault, "" for none
    } cases[] = {
        {"shell script", "#!/bin/sh\necho\n", ProgramHead::kScript, "/bin/sh", "", ""},
        {"env with words", "#! /usr/bin/env -S a b \t\nx", ProgramHead::kScript, "/usr/bin/env", "-S a b", ""},
        {"line without its end", "#!/bin/sh -e", ProgramHead::kScript, "/bin/sh", "-e", ""},
        {"long argument cut", "#!/bin/sh " + std::string(400, 'x'), ProgramHead::kScript, "/bin/sh",
         std::string(256 - 10, 'x'), ""},
        {"no interpreter", "#!  \t\n/bin/sh\n", ProgramHead::kScript, "", "", "names no interpreter"},
        {"interpreter cut", "#!/" + std::string(400, 'a'), ProgramHead::kScript, "", "", "cut within"},
        {"zero byte", std::string("#!/bin/s\0h\n", 11), ProgramHead::kScript, "", "", "zero byte"},
        {"loader", elfProgram({{PT_INTERP, tail, named.size()}}, named), ProgramHead::kElf, kLoader, "", ""},
        {"loader after a load entry", elfProgram({{PT_LOAD, 0, 64}, {PT_INTERP, elfTailOffset(2), named.size()}}, named),
         ProgramHead::kElf, kLoader, "", ""},
        {"offset and size wrap", elfProgram({{PT_INTERP, 0xffffffffffffff00ull, 0x200}}, named), ProgramHead::kElf,
         "", "", "loader entry lies outside"},
        {"size wraps", elfProgram({{PT_INTERP, tail, ~0ull}}, named), ProgramHead::kElf, "", "",
         "loader entry lies outside"},
        {"name past the end", elfProgram({{PT_INTERP, tail, named.size() + 1}}, named), ProgramHead::kElf, "", "",
         "loader entry lies outside"},
        {"name without its zero", elfProgram({{PT_INTERP, tail, 7}}, "/bin/shX"), ProgramHead::kElf, "", "",
         "not a name ended by a zero byte"},
        {"one byte name", elfProgram({{PT_INTERP, tail, 1}}, std::string(1, '\0')), ProgramHead::kElf, "", "",
         "not a name ended by a zero byte"},
        {"empty name", elfProgram({{PT_INTERP, tail, 2}}, std::string(2, '\0')), ProgramHead::kElf, "", "",
         "names nothing"},
        {"table offset wraps", elfProgram({{PT_INTERP, tail, 4}, {PT_INTERP, tail, 4}}, "", 0xfffffffffffffff0ull),
         ProgramHead::kElf, "", "", "program headers lie outside"},
        {"table past the end", elfProgram({{PT_INTERP, tail, 4}}, "", 100), ProgramHead::kElf, "", "",
         "program headers lie outside"},
        {"entries too small", elfProgram({{PT_INTERP, tail, 4}}, "", 64, 32), ProgramHead::kElf, "", "",
         "are 32 bytes"},
        {"header cut short", elfProgram({}, "").substr(0, 40), ProgramHead::kElf, "", "", "cut short"},
        {"magic only", "\x7f" "ELF", ProgramHead::kElf, "", "", "cut short"},
        {"no program headers", elfProgram({}, ""), ProgramHead::kElf, "", "", ""},
        {"32-bit", std::string("\x7f" "ELF\x01\x01\x01", 7) + std::string(60, '\xff'), ProgramHead::kElf, "", "", ""},
        {"text", "echo hello\n", ProgramHead::kOther, "", "", ""},
        {"empty", "", ProgramHead::kOther, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A table offset of 0xfffffffffffffff0 plus two entries of 56 bytes wraps to 96, again
        // inside the file, yet must be refused. An ELF file without program headers needs no
        // loader and is no fault, and a 32-bit one is recognised but has no loader reported.
        const ProgramHead head = Confinement::readProgramHead(c.bytes);
        EXPECT_EQ(head.kind, c.kind);
        EXPECT_EQ(head.interpreter, c.interpreter);
        EXPECT_EQ(head.argument, c.argument);
        // An empty text is found in any string, so a case without a fault needs its own
        // comparison.
        if (*c.fault)
            EXPECT_NE(head.fault.find(c.fault), std::string::npos) << head.fault;
        else
            EXPECT_EQ(head.fault, "");
    }
}

// Keeps the order of the rules, so comparing the result also checks the order of the walk. Access
// is checked here because only the paths are returned.
std::vector<std::string> paths(const std::vector<Confinement::Rule>& rules) {
    std::vector<std::string> out;
    for (const Confinement::Rule& r : rules) {
        EXPECT_EQ(r.access, Confinement::Access::kExecute) << r.path;
        out.push_back(r.path);
    }
    return out;
}

TEST(ProgramHead, WalkEndsAtAFileMetTwiceAndGivesNothingForOneThatMakesNoSense) {
    qvtest::TempFolder folder("program");
    // The expected rules hold resolved paths, so links in the path of the temporary folder have to
    // be resolved first.
    const std::string base = SafeFile::realPath(folder.path());
    auto write = [&](const std::string& name, const std::string& bytes) {
        const std::string path = base + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the bytes are on file
        // before the mode changes and the path is used.
        std::ofstream(path, std::ios::binary) << bytes;
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    };
    // The path is made before the file, since the file names itself as its loader. The walk should
    // list it once and stop.
    const std::string self = base + "/self";
    const std::string selfName = self + std::string(1, '\0');
    write("self", elfProgram({{PT_INTERP, elfTailOffset(1), selfName.size()}}, selfName));
    const std::string wraps = write("wraps", elfProgram({{PT_INTERP, 0xffffffffffffff00ull, 0x200}}, "x"));
    // Each script names the other, so both paths must exist as strings before either is written.
    // The walk goes a, b, then meets a again and ends without a fault.
    const std::string a = base + "/a", b = base + "/b";
    write("a", "#!" + b + "\n");
    write("b", "#!" + a + "\n");
    // A sound script whose interpreter is faulty. The whole list comes back empty, the script
    // included, and the fault names the interpreter it was found in.
    write("runs-wraps", "#!" + wraps + " -x\n");
    write("sh", "#!/bin/sh\n");

    // The 121 bytes in the faults are the 64-byte header, one 56-byte entry and the single "x"
    // behind them. The last case depends on the machine: /bin/sh must be an ELF program that asks
    // for kLoader.
    const struct {
        const char* name;
        std::vector<std::string> rules;
        std::string fault;
    } cases[] = {
        {"self", {self}, ""},
        {"a", {a, b}, ""},
        {"wraps", {}, "its ELF loader entry lies outside the first 121 bytes"},
        {"runs-wraps", {}, "its interpreter " + wraps + ": its ELF loader entry lies outside the first 121 bytes"},
        {"sh", {base + "/sh", SafeFile::realPath("/bin/sh"), SafeFile::realPath(kLoader)}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from another text shows that a successful walk empties the fault.
        std::string fault = "unset";
        EXPECT_EQ(paths(Confinement::programRules(base + "/" + c.name, &fault)), c.rules);
        EXPECT_EQ(fault, c.fault);
    }
}

}  // namespace
