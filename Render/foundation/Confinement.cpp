#include "foundation/Confinement.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>
#include <sstream>

#include "foundation/SafeFile.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {
namespace Confinement {

const char kSwitchVariable[] = "QV_CONFINE";

namespace {

// The installed header may predate the later ABIs: their rights and the
// network part of the ruleset are spelled out here.
constexpr uint64_t kFsTruncate = 1ULL << 14;   // ABI 3
constexpr uint64_t kFsIoctlDev = 1ULL << 15;   // ABI 5
constexpr uint64_t kNetBindTcp = 1ULL << 0;    // ABI 4
constexpr uint64_t kNetConnectTcp = 1ULL << 1;

struct RulesetAttr {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
};

constexpr uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kWrite = LANDLOCK_ACCESS_FS_WRITE_FILE | kFsTruncate |
                            LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                            LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                            LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER;
// Rights a rule on a file (not a folder) may carry.
constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                 LANDLOCK_ACCESS_FS_READ_FILE | kFsTruncate | kFsIoctlDev;

uint64_t rightsOf(Access access) {
    switch (access) {
        case Access::kRead: return kRead;
        case Access::kReadWrite: return kRead | kWrite;
        case Access::kExecute: return kRead | LANDLOCK_ACCESS_FS_EXECUTE;
        case Access::kDevice:
            return kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | kFsTruncate | kFsIoctlDev;
    }
    return 0;
}

uint64_t handledFs(int abi) {
    uint64_t fs = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1
    if (abi >= 2) fs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) fs |= kFsTruncate;
    if (abi >= 5) fs |= kFsIoctlDev;
    return fs;
}

std::atomic<bool> gUnconfinedLogged{false};

void logUnconfinedOnce(const char* reason) {
    if (gUnconfinedLogged.exchange(true)) return;
    VELogWarn("Child runs unconfined (%s); only the in-process file rules apply", reason);
}

void addIfPresent(std::vector<Rule>& rules, const std::string& path, Access access) {
    struct stat info;
    if (!path.empty() && stat(path.c_str(), &info) == 0) rules.push_back({path, access});
}

// Each path of a ":"-separated list, to read.
void addEach(std::vector<Rule>& rules, const char* paths) {
    const std::string list = paths ? paths : "";
    size_t begin = 0;
    while (begin < list.size()) {
        size_t end = list.find(':', begin);
        if (end == std::string::npos) end = list.size();
        addIfPresent(rules, list.substr(begin, end - begin), Access::kRead);
        begin = end + 1;
    }
}

// mkdir -p; true when the folder exists afterwards.
bool makeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The user's folder under $XDG_<kind>_HOME, else under ~/<fallback>; "" without either.
std::string userFolder(const char* variable, const char* fallback, const std::string& name) {
    if (const char* xdg = getenv(variable); xdg && *xdg) return std::string(xdg) + "/" + name;
    if (const char* home = getenv("HOME"); home && *home) return std::string(home) + "/" + fallback + "/" + name;
    return "";
}

// The first executable file of that name along PATH.
std::string findProgram(const char* name) {
    const char* path = getenv("PATH");
    std::string list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find(':', begin);
        if (end == std::string::npos) end = list.size();
        const std::string folder = end > begin ? list.substr(begin, end - begin) : ".";
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return "";
}

// The program "env ARGUMENT" runs: the first word that is neither an option
// nor a NAME=VALUE setting ("-S" splits the argument into words).
std::string envProgram(const std::string& argument) {
    std::istringstream words(argument);
    for (std::string word; words >> word;) {
        if (word == "-S" || word.compare(0, 1, "-") == 0 || word.find('=') != std::string::npos) continue;
        return word;
    }
    return "";
}

// The kernel reads this much of a "#!" line.
constexpr size_t kScriptLineSize = 256;

// A "#!" line split as the kernel splits it: the interpreter, and the rest
// of the line as one argument.
void readScriptLine(const std::string& bytes, ProgramHead& head) {
    head.kind = ProgramHead::kScript;
    const std::string buffer = bytes.substr(0, kScriptLineSize);
    const size_t newline = buffer.find('\n');
    const std::string line = buffer.substr(2, newline == std::string::npos ? std::string::npos : newline - 2);
    const char* blanks = " \t";
    const size_t begin = line.find_first_not_of(blanks);
    if (begin == std::string::npos) {
        head.fault = "its #! line names no interpreter";
        return;
    }
    const size_t end = std::min(line.find_first_of(blanks, begin), line.size());
    if (newline == std::string::npos && end == line.size() && bytes.size() > kScriptLineSize) {
        head.fault = "its #! line is cut within the interpreter's name";
        return;
    }
    head.interpreter = line.substr(begin, end - begin);
    if (head.interpreter.find('\0') != std::string::npos) {
        head.fault = "its #! line holds a zero byte";
        head.interpreter.clear();
        return;
    }
    const size_t restBegin = line.find_first_not_of(blanks, end);
    const size_t restEnd = line.find_last_not_of(blanks);
    head.argument = restBegin == std::string::npos ? "" : line.substr(restBegin, restEnd - restBegin + 1);
}

// The loader (PT_INTERP) of a 64-bit ELF program of this machine's byte
// order; others are left to the kernel, which refuses them itself. Every
// offset is checked against what was read, without overflow.
void readElfHeader(const std::string& bytes, ProgramHead& head) {
    head.kind = ProgramHead::kElf;
    const size_t size = bytes.size();
    if (size < EI_NIDENT) {
        head.fault = "its ELF header is cut short";
        return;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr unsigned char kOwnOrder = ELFDATA2LSB;
#else
    constexpr unsigned char kOwnOrder = ELFDATA2MSB;
#endif
    if (bytes[EI_CLASS] != ELFCLASS64 || static_cast<unsigned char>(bytes[EI_DATA]) != kOwnOrder) return;
    Elf64_Ehdr header;
    if (size < sizeof(header)) {
        head.fault = "its ELF header is cut short";
        return;
    }
    std::memcpy(&header, bytes.data(), sizeof(header));
    if (header.e_phnum == 0) return;  // no program headers: nothing to load first
    if (header.e_phentsize != sizeof(Elf64_Phdr)) {
        head.fault = "its ELF program headers are " + std::to_string(header.e_phentsize) + " bytes, not " +
                     std::to_string(sizeof(Elf64_Phdr));
        return;
    }
    const uint64_t tableSize = uint64_t(header.e_phnum) * sizeof(Elf64_Phdr);
    if (header.e_phoff > size || tableSize > size - header.e_phoff) {
        head.fault = "its ELF program headers lie outside the first " + std::to_string(size) + " bytes";
        return;
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, bytes.data() + header.e_phoff + uint64_t(i) * sizeof(segment), sizeof(segment));
        if (segment.p_type != PT_INTERP) continue;
        // The kernel takes the first loader entry, a name ended by a zero byte.
        if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) {
            head.fault = "its ELF loader entry lies outside the first " + std::to_string(size) + " bytes";
        } else if (segment.p_filesz < 2 || bytes[segment.p_offset + segment.p_filesz - 1] != '\0') {
            head.fault = "its ELF loader entry is not a name ended by a zero byte";
        } else {
            head.interpreter = bytes.c_str() + segment.p_offset;
            if (head.interpreter.empty()) head.fault = "its ELF loader entry names nothing";
        }
        return;
    }
}

// The kernel runs a script's interpreter, an interpreter that is itself a
// script and a program's loader, up to a few levels deep.
constexpr int kInterpreterDepth = 4;

struct ProgramWalk {
    std::vector<Rule> rules;
    std::set<std::string> met;
    std::string fault;
};

void addProgram(ProgramWalk& walk, const std::string& program, int depth) {
    if (!walk.fault.empty() || depth > kInterpreterDepth) return;
    const std::string file = SafeFile::realPath(program);
    // A file met twice ends the walk: its rules are in already.
    if (file.empty() || !walk.met.insert(file).second) return;
    walk.rules.push_back({file, Access::kExecute});
    const ProgramHead head = readProgramHead(SafeFile::readHead(file, kProgramHeadSize));
    if (!head.fault.empty()) {
        walk.fault = depth == 0 ? head.fault : "its interpreter " + file + ": " + head.fault;
        return;
    }
    if (head.interpreter.empty()) return;
    addProgram(walk, head.interpreter, depth + 1);
    if (head.kind != ProgramHead::kScript) return;
    const size_t slash = head.interpreter.rfind('/');
    if (head.interpreter.substr(slash == std::string::npos ? 0 : slash + 1) != "env") return;
    const std::string name = envProgram(head.argument);
    if (name.empty()) return;
    addProgram(walk, name.find('/') == std::string::npos ? findProgram(name.c_str()) : name, depth + 1);
}

// The home folder of the user's password entry (Mesa's choice without either variable).
std::string lookUpPasswordHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found && found->pw_dir && *found->pw_dir ? found->pw_dir : "";
}

std::once_flag gHomeOnce;
std::string* gRememberedHome = nullptr;

std::string passwordHome() {
    // Looked up before the fork: a child's own lookup could wait for ever on
    // a name-service or loader lock another thread held at the fork.
    if (gRememberedHome) return *gRememberedHome;
    return lookUpPasswordHome();
}

// Mesa keeps its files in this folder beneath the one it is given or finds.
constexpr char kShaderCacheName[] = "mesa_shader_cache";

}  // namespace

ProgramHead readProgramHead(const std::string& bytes) {
    ProgramHead head;
    if (bytes.compare(0, 2, "#!") == 0)
        readScriptLine(bytes, head);
    else if (bytes.compare(0, SELFMAG, ELFMAG) == 0)
        readElfHeader(bytes, head);
    return head;
}

std::vector<Rule> programRules(const std::string& program, std::string* fault) {
    ProgramWalk walk;
    addProgram(walk, program, 0);
    if (fault) *fault = walk.fault;
    if (!walk.fault.empty()) walk.rules.clear();
    return walk.rules;
}

void rememberUserHome() {
    std::call_once(gHomeOnce, [] { gRememberedHome = new std::string(lookUpPasswordHome()); });
}

namespace {

// The folder Mesa is given, or finds, for its cache.
std::string shaderCacheBase() {
    if (const char* dir = getenv("MESA_SHADER_CACHE_DIR"); dir && *dir) return dir;
    if (const char* xdg = getenv("XDG_CACHE_HOME"); xdg && *xdg) return xdg;
    if (const std::string home = passwordHome(); !home.empty()) return home + "/.cache";
    return "";
}

}  // namespace

std::string shaderCacheFolder() {
    const std::string base = shaderCacheBase();
    return base.empty() ? "" : base + "/" + kShaderCacheName;
}

std::string prepareShaderCache() {
    const std::string base = shaderCacheBase();
    if (base.empty()) {
        VELogInfo("Shader cache: the user has no home folder; this process compiles without the cache");
        return "";
    }
    const std::string folder = base + "/" + kShaderCacheName;
    if (!makeFolders(folder)) {
        VELogInfo("Shader cache folder %s cannot be made (%s); this process compiles without the cache",
                  folder.c_str(), strerror(errno));
        return "";
    }
    // Mesa adds the cache's own name to the folder it is given.
    setenv("MESA_SHADER_CACHE_DIR", base.c_str(), 1);
    return folder;
}

bool switchedOff() {
    const char* value = getenv(kSwitchVariable);
    if (!value) return false;
    for (const char* off : {"0", "off", "no", "false"})
        if (strcasecmp(value, off) == 0) return true;
    return false;
}

int abiVersion() {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

std::vector<Rule> systemRules() {
    std::vector<Rule> rules;
    for (const char* tree : {"/usr", "/lib", "/lib64", "/lib32", "/opt", "/etc/fonts",
                             "/etc/ld.so.cache", "/etc/localtime", "/etc/drirc", "/sys",
                             "/proc/self", "/proc/cpuinfo", "/proc/meminfo", "/proc/stat"})
        addIfPresent(rules, tree, Access::kRead);
    // Libraries the loader finds along LD_LIBRARY_PATH, and the CPU mode's
    // "./drivers/" folder.
    addEach(rules, getenv("LD_LIBRARY_PATH"));
    addIfPresent(rules, "drivers", Access::kRead);
    // fontconfig's settings named by the caller, its caches and the user's
    // own fonts and settings.
    addEach(rules, getenv("FONTCONFIG_FILE"));
    addEach(rules, getenv("FONTCONFIG_PATH"));
    addIfPresent(rules, "/var/cache/fontconfig", Access::kRead);
    addIfPresent(rules, userFolder("XDG_CACHE_HOME", ".cache", "fontconfig"), Access::kRead);
    addIfPresent(rules, userFolder("XDG_CONFIG_HOME", ".config", "fontconfig"), Access::kRead);
    addIfPresent(rules, userFolder("XDG_DATA_HOME", ".local/share", "fonts"), Access::kRead);
    if (const char* home = getenv("HOME"); home && *home)
        addIfPresent(rules, std::string(home) + "/.fonts", Access::kRead);
    for (const char* node : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom",
                             "/dev/dri"})
        addIfPresent(rules, node, Access::kDevice);
    addIfPresent(rules, "/dev/shm", Access::kReadWrite);
    const std::string cache = prepareShaderCache();
    if (!cache.empty()) rules.push_back({cache, Access::kReadWrite});
    addIfPresent(rules, findProgram("ffmpeg"), Access::kExecute);
    addIfPresent(rules, "/lib64/ld-linux-x86-64.so.2", Access::kExecute);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizer reports name their frames through the symbolizer, and the
    // runtimes read their suppression files when the first report comes.
    addIfPresent(rules, findProgram("llvm-symbolizer"), Access::kExecute);
    for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* options = getenv(variable);
        if (!options) continue;
        const std::string text = options;
        const std::string key = "suppressions=";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            if (at > 0 && text[at - 1] != ':' && text[at - 1] != ',' && text[at - 1] != ' ') continue;
            const size_t start = at + key.size();
            const size_t end = text.find_first_of(":, ", start);
            addIfPresent(rules, text.substr(start, end == std::string::npos ? end : end - start),
                         Access::kRead);
        }
    }
#endif
    return rules;
}

Result confine(const std::vector<Rule>& rules) {
    if (switchedOff()) {
        VELogInfo("Child confinement switched off by %s", kSwitchVariable);
        return Result::kSwitchedOff;
    }
    const int abi = abiVersion();
    if (abi == 0) {
        logUnconfinedOnce("the kernel offers no Landlock");
        return Result::kUnsupported;
    }
    RulesetAttr attr{handledFs(abi), abi >= 4 ? kNetBindTcp | kNetConnectTcp : 0};
    const size_t attrSize = abi >= 4 ? sizeof(attr) : sizeof(attr.handledAccessFs);
    const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, attrSize, 0));
    if (ruleset < 0) {
        const int err = errno;
        VELogError("Landlock ruleset not created, errno %d %s", err, strerror(err));
        logUnconfinedOnce("the Landlock ruleset was refused");
        return Result::kFailed;
    }
    size_t added = 0;
    for (const Rule& rule : rules) {
        const int fd = open(rule.path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err != EMFILE && err != ENFILE && err != ENOMEM) continue;
            // Without it the process would be refused what it needs later
            // under other names: it ends here, the cause named.
            VELogError("Child confinement failed: %s cannot be opened: %s", rule.path.c_str(), strerror(err));
            close(ruleset);
            return Result::kNoResources;
        }
        struct stat info;
        uint64_t rights = rightsOf(rule.access) & attr.handledAccessFs;
        if (fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) rights &= kFileRights;
        struct landlock_path_beneath_attr beneath{};
        beneath.allowed_access = rights;
        beneath.parent_fd = fd;
        if (syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0) {
            ++added;
        } else {
            const int err = errno;
            VELogWarn("Landlock rule for %s not added, errno %d %s", rule.path.c_str(), err, strerror(err));
        }
        close(fd);
    }
    const bool noNewPrivileges = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    const bool restricted =
        noNewPrivileges && syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    const int err = errno;
    close(ruleset);
    if (!restricted) {
        VELogError("Landlock confinement not applied, errno %d %s", err, strerror(err));
        logUnconfinedOnce("Landlock could not be applied");
        return Result::kFailed;
    }
    VELogInfo("Child confined by Landlock ABI %d: %zu paths, %s", abi, added,
              abi >= 4 ? "no TCP connect or bind" : "network not restricted (kernel too old)");
    return Result::kConfined;
}

}  // namespace Confinement
}  // namespace Core
}  // namespace Quorvane
