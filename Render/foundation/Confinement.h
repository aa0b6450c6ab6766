// Confines the calling process with Linux Landlock: from then on it (and every
// program it runs) may open only what the rules grant, and may neither
// connect nor bind TCP sockets where the kernel has network rules. Used by the
// forked render, image and cut children right after the fork.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Quorvane {
namespace Core {
namespace Confinement {

// The environment variable that switches confinement off ("0", "off", "no"
// or "false"); on by default.
extern const char kSwitchVariable[];  // "QV_CONFINE"

enum class Access {
    kRead,       // read files, list folders
    kReadWrite,  // also write, create, rename and remove beneath
    kExecute,    // read and run (programs, the dynamic loader)
    kDevice,     // read, write and ioctl (device nodes)
};

struct Rule {
    std::string path;  // a file or a folder (a folder covers everything beneath)
    Access access;
};

enum class Result {
    kConfined,
    kSwitchedOff,  // by the environment variable
    kUnsupported,  // the kernel has no Landlock: in-process rules only
    kFailed,       // Landlock refused the rules: the process runs unconfined
    kNoResources,  // a path could not be opened for want of descriptors or
                   // memory (named in an ERROR): the process must not go on
};

bool switchedOff();
// The kernel's Landlock ABI version, 0 without Landlock.
int abiVersion();

// Grants what every child needs whatever it renders: the system library and
// font trees, a few files of /etc, the own /proc entries, the device nodes
// Mesa and EGL open, the Mesa shader cache (prepareShaderCache), and the
// `ffmpeg` program found along PATH with the dynamic loader.
std::vector<Rule> systemRules();

// How the kernel starts a program, as its first bytes say: a "#!" script's
// interpreter and the rest of its line, or the loader an ELF program names.
struct ProgramHead {
    enum Kind { kOther, kScript, kElf } kind = kOther;
    std::string interpreter;  // "" for none
    std::string argument;     // the rest of a "#!" line
    std::string fault;        // why the bytes make no sense; "" when they do
};

// The bytes read from the start of a program.
constexpr size_t kProgramHeadSize = 4096;

// Reads `bytes`, the first bytes of a program (at most kProgramHeadSize),
// without reading outside them.
ProgramHead readProgramHead(const std::string& bytes);

// Execute rights a program needs besides the system's loader: the program
// itself and, for a script, the interpreter on its "#!" line (for
// "#!/usr/bin/env NAME" also NAME found along PATH), the loader a program
// names in its ELF header, and so on for an interpreter that is itself a
// script, a few levels deep; a file met twice ends the walk. Symlinks are
// resolved: each rule names the file that is run. When a file on the way
// makes no sense (readProgramHead), `fault` receives why and no rule is given.
std::vector<Rule> programRules(const std::string& program, std::string* fault = nullptr);

// Resolves the folder Mesa keeps its shader cache in as Mesa does
// (MESA_SHADER_CACHE_DIR, else XDG_CACHE_HOME, else the home folder of the
// user's password entry plus ".cache"; then "mesa_shader_cache" beneath),
// makes it and returns it, and sets MESA_SHADER_CACHE_DIR to the folder
// above it (Mesa adds the name itself), so that a confined process, which
// may read neither the password database nor its settings, still finds it.
// systemRules() calls it: each child runs it before its first GL context,
// and the processes it forks inherit the variable. "" with one INFO line
// when the folder cannot be made: the process then runs without the cache.
std::string prepareShaderCache();
// The folder prepareShaderCache() names, without making it or setting the
// variable; "" when the user has no home folder.
std::string shaderCacheFolder();
// Looks the user's home folder up in the password database once, in the
// calling process: children forked afterwards take it from there instead of
// asking the name service themselves.
void rememberUserHome();

// Applies the rules to the calling process (and its future threads and
// children). Missing paths are skipped. Logs one line with the outcome;
// "unconfined" is logged once per process.
Result confine(const std::vector<Rule>& rules);

}  // namespace Confinement
}  // namespace Core
}  // namespace Quorvane
