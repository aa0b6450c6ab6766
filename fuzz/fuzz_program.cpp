// The painter's program reader: the bytes are the start of a program ("#!"
// lines, ELF headers), read directly and as the painter file whose execute
// rules are walked (interpreters, loaders, the file itself named again).
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "foundation/Confinement.h"

using namespace Quorvane::Core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Confinement::ProgramHead head =
        Confinement::readProgramHead(bytes.substr(0, Confinement::kProgramHeadSize));
    // A loader's name is a zero-ended string inside the bytes.
    if (head.kind == Confinement::ProgramHead::kElf && head.interpreter.size() >= bytes.size()) __builtin_trap();
    const std::string program = qvfuzz::writeScratch("VuzoVorudiv", data, size);
    std::string fault;
    const std::vector<Confinement::Rule> rules = Confinement::programRules(program, &fault);
    if (!fault.empty() && !rules.empty()) __builtin_trap();
    return 0;
}
