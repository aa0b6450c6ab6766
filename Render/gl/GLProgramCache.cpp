/*
 * Saves linked program binaries to files and links later programs from them. The caller makes one
 * text with key(), tries load() with it and, when that returns false, links by itself and hands
 * the result to store(). The file name is a hash of the key, while the file carries the key in
 * full, so load() can tell a hash collision from a match. A failure on either side costs no more
 * than a compile.
 */
#include "gl/GLProgramCache.h"

#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/Confinement.h"
#include "foundation/FileManager.h"
#include "gl/Driver.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {
namespace GLProgramCache {

namespace {

// "QVPB1\n", then the key's length and the key, the binary's format and
// length and the binary (lengths and format as 4 bytes, this machine's order).
const char kMagic[] = "QVPB1\n";
// The array ends in a terminator that is not written: 7 bytes less 1 leaves 6.
constexpr size_t kMagicSize = sizeof(kMagic) - 1;
// 16 MiB (16777216 bytes), applied both when storing and when loading.
constexpr uint32_t kMaxBinary = 16u << 20;
// Files past this many are not added: programs built from template text
// could otherwise fill the disk.
constexpr int kMaxFiles = 4096;

std::atomic<int> gLoaded{0};
// Set by setFolder; null: the default. Read without a lock: a render child
// forked while another thread held one would wait on it for ever. Every
// folder set stays (a reader may still hold it); only setFolder locks.
std::atomic<const std::string*> gFolder{nullptr};
std::mutex gSetLock;
// Held by pointer so that a string's address stays the same when the vector grows; gFolder points
// at one of them.
std::vector<std::unique_ptr<const std::string>> gFoldersSet;

// As Mesa reads its boolean variables.
bool switchedOff(const char* name) {
    const char* value = getenv(name);
    if (!value) return false;
    // Case is ignored, so "TRUE" counts; an unset variable or another value such as "0" does not.
    for (const char* on : {"1", "true", "y", "yes"})
        if (!strcasecmp(value, on)) return true;
    return false;
}

uint64_t fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    // Read as unsigned char, so that bytes above 127 are not sign-extended into the upper bits.
    // The product wraps at 64 bits.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string fileFor(const std::string& dir, const std::string& key) {
    char name[32];
    snprintf(name, sizeof name, "%016llx.bin", static_cast<unsigned long long>(fnv1a(key)));
    return dir + "/" + name;
}

void putU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

bool getU32(const char* data, size_t size, size_t& at, uint32_t& v) {
    // Needs `at` <= `size`, or the unsigned difference wraps to a huge number; load() checks the
    // magic's size before the first call.
    if (size - at < 4) return false;
    memcpy(&v, data + at, 4);
    at += 4;
    return true;
}

void clearErrors(OpenGLSuite* gl) {
    // Bounded, so a context that reports errors without end cannot hang the loop.
    for (int i = 0; i < 8 && gl->glGetError() != GL_NO_ERROR; ++i) {
    }
}

}  // namespace

std::string folder() {
    if (const std::string* set = gFolder.load()) return *set;
    if (switchedOff("MESA_SHADER_CACHE_DISABLE")) return "";
    const std::string mesa = Confinement::shaderCacheFolder();
    return mesa.empty() ? "" : mesa + "/qv_programs";
}

void setFolder(const std::string& dir) {
    std::lock_guard<std::mutex> lock(gSetLock);
    // The string is in the list before its address is published, so a reader without the lock sees
    // a finished one.
    if (!dir.empty()) gFoldersSet.push_back(std::make_unique<const std::string>(dir));
    gFolder.store(dir.empty() ? nullptr : gFoldersSet.back().get());
}

std::string key(const std::string& sources) {
    OpenGLSuite* gl = Driver::GL();
    std::string text;
    for (GLenum name : {GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION}) {
        const GLubyte* s = gl ? gl->glGetString(name) : nullptr;
        // A missing string still adds its newline, so the three driver lines keep their places in
        // the key.
        text += s ? reinterpret_cast<const char*>(s) : "";
        text += '\n';
    }
    return text + sources;
}

bool load(unsigned int program, const std::string& key) {
    OpenGLSuite* gl = Driver::GL();
    const std::string dir = folder();
    if (dir.empty() || !gl || !gl->glProgramBinary || program == 0) return false;
    char* data = nullptr;
    unsigned long size = 0;
    if (!FileManager::readFile(fileFor(dir, key), &data, &size)) return false;
    size_t at = kMagicSize;
    uint32_t keySize = 0, format = 0, binarySize = 0;
    // The order of the tests matters: each one guards the reads of the next. The key is compared
    // in full because two keys may share a file name.
    bool ok = size >= kMagicSize && memcmp(data, kMagic, kMagicSize) == 0 && getU32(data, size, at, keySize) &&
              size - at >= keySize && key.compare(0, std::string::npos, data + at, keySize) == 0;
    if (ok) {
        at += keySize;
        // The binary must fill the rest exactly, which turns down cut-off files and trailing
        // bytes. A key of 100 bytes with a binary of 2000 makes a file of 6 + 4 + 100 + 4 + 4 +
        // 2000 = 2118 bytes.
        ok = getU32(data, size, at, format) && getU32(data, size, at, binarySize) && binarySize > 0 &&
             binarySize <= kMaxBinary && size - at == binarySize;
    }
    GLint linked = GL_FALSE;
    if (ok) {
        gl->glProgramBinary(program, format, data + at, static_cast<GLsizei>(binarySize));
        gl->glGetProgramiv(program, GL_LINK_STATUS, &linked);
        // A binary the driver no longer takes is compiled again and replaced.
        if (linked != GL_TRUE) clearErrors(gl);
    }
    free(data);
    if (linked != GL_TRUE) return false;
    gLoaded.fetch_add(1);
    return true;
}

int loadedPrograms() { return gLoaded.load(); }

void store(unsigned int program, const std::string& key) {
    OpenGLSuite* gl = Driver::GL();
    const std::string dir = folder();
    if (dir.empty() || !gl || !gl->glGetProgramBinary || program == 0) return;
    GLint length = 0;
    gl->glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0 || static_cast<uint32_t>(length) > kMaxBinary) {
        clearErrors(gl);
        return;
    }
    std::vector<char> binary(static_cast<size_t>(length));
    GLsizei written = 0;
    GLenum format = 0;
    gl->glGetProgramBinary(program, length, &written, &format, binary.data());
    if (written <= 0 || written > length) {
        clearErrors(gl);
        return;
    }
    // Makes the last folder level alone, so its parent must exist. A folder that is already there
    // is fine.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
    std::vector<std::string> kept;
    FileManager::listDir(dir, 1, kept);
    if (kept.size() >= static_cast<size_t>(kMaxFiles)) return;
    std::string file(kMagic, kMagicSize);
    putU32(file, static_cast<uint32_t>(key.size()));
    file += key;
    putU32(file, format);
    putU32(file, static_cast<uint32_t>(written));
    file.append(binary.data(), static_cast<size_t>(written));
    std::string cause;
    static std::atomic<bool> told{false};
    // `told` is exchanged just when a write fails, so the first failure in the process is logged
    // and later ones stay silent.
    if (!FileManager::writeWhole(fileFor(dir, key), file.data(), file.size(), &cause) && !told.exchange(true))
        VELogInfo("Program binaries not kept in %s: %s", dir.c_str(), cause.c_str());
}

}  // namespace GLProgramCache
}  // namespace Core
}  // namespace Quorvane
