/*
 * Turns vertex and fragment source into a GL program and sets its uniforms and attributes.
 * useProgram() builds on first use: build() looks for a program already linked from the same text
 * in this context, then in the disk cache, and compiles last. Shaders that share a program keep
 * their own uniform values, and the one taking over writes its values in again. Uniform setters
 * end in upload(), which writes to the program in use, so useProgram() comes before them. A
 * process-wide table under gProgramsMutex holds the shared programs.
 */
#include "gl/GLShader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <set>
#include <vector>

#include "gl/GLProgramCache.h"
#include "gl/ShaderFaults.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// Defines the precision qualifiers away for desktop GLSL compilers.
const char kPrelude[] = "#ifndef GL_ES\n#define highp \n#define mediump \n#define lowp \n#endif\n";

// The info log holds at most 511 characters plus the terminator.
constexpr int kInfoLogSize = 512;

// The cast matters: isalnum is undefined for negative char values.
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The names declared by "uniform [precision] TYPE a[, b[N] ...];" in `source`.
std::vector<std::string> declaredUniforms(const std::string& source) {
    // A plain text scan that reads comments and inactive #if branches too. For "uniform lowp vec4
    // a, b[2];" it skips lowp, takes vec4 as the type and yields a and b; a name ends at the
    // bracket.
    std::vector<std::string> names;
    const std::string keyword = "uniform";
    const auto skipSpace = [&](size_t p) {
        while (p < source.size() && std::isspace(static_cast<unsigned char>(source[p]))) ++p;
        return p;
    };
    const auto word = [&](size_t& p) {
        p = skipSpace(p);
        const size_t start = p;
        while (p < source.size() && isIdentifierChar(source[p])) ++p;
        return source.substr(start, p - start);
    };
    for (size_t at = source.find(keyword); at != std::string::npos; at = source.find(keyword, at + 1)) {
        // Takes whole words alone, so names such as "uniformScale" or "myuniform" do not start a
        // declaration.
        if ((at > 0 && isIdentifierChar(source[at - 1])) ||
            (at + keyword.size() < source.size() && isIdentifierChar(source[at + keyword.size()])))
            continue;
        size_t p = at + keyword.size();
        std::string type = word(p);
        if (type == "lowp" || type == "mediump" || type == "highp") type = word(p);
        if (type.empty()) continue;
        // Without a semicolon find gives npos, and the end of the text bounds the scan.
        const size_t end = std::min(source.find(';', p), source.size());
        while (p < end) {
            const std::string name = word(p);
            if (name.empty()) break;
            names.push_back(name);
            p = source.find(',', p);
            // A comma past the semicolon belongs to later text; npos also lands here.
            if (p >= end) break;
            ++p;
        }
    }
    return names;
}

// Atomic because a shader on one thread may read it while another thread swaps it.
std::atomic<GLShader::UnknownUniformHook> gUnknownUniformHook{nullptr};
std::mutex gUnknownUniformsMutex;
// Shared by the whole process, so copies of a shader do not repeat a warning already logged.
std::set<std::pair<std::string, std::string>> gWarnedUniforms;  // (sources, name)

void terminateLog(char* log, GLsizei length) {
    if (length < 0) length = 0;
    // Keeps the index within the array: a reported length of 600 becomes 511.
    if (length > kInfoLogSize - 1) length = kInfoLogSize - 1;
    log[length] = '\0';
}

int linesIn(const char* text) {
    int lines = 0;
    for (const char* c = text; *c; ++c) lines += *c == '\n';
    return lines;
}

// What a failed stage is blamed on.
struct StageOrigin {
    const char* stage;
    const char* file;
    // Passed on to ShaderFaults::report; the vertex stage passes 0.
    int headLines;
};

// Compiles one stage; reports and returns 0 on failure.
GLuint compile(GLenum type, const std::string& text, const StageOrigin& origin) {
    OpenGLSuite* gl = Driver::GL();
    GLuint shader = gl->glCreateShader(type);
    std::string source = std::string(kPrelude) + text;
    const GLchar* sources[] = {source.c_str()};
    gl->glShaderSource(shader, 1, sources, nullptr);
    gl->glCompileShader(shader);
    GLint status = GL_FALSE;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        char log[kInfoLogSize] = {};
        GLsizei length = 0;
        gl->glGetShaderInfoLog(shader, kInfoLogSize, &length, log);
        terminateLog(log, length);
        ShaderFaults::report(origin.stage, origin.file, text, origin.headLines, linesIn(kPrelude), log);
        gl->glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Numbered from 1, so 0 is no kind: componentsOf() gives 0 for it and apply() does nothing.
enum UniformKind {
    kFloat1 = 1,
    kFloat2,
    kFloat3,
    kFloat4,
    kInt1,
    kInt2,
    kInt3,
    kInt4,
    kMatrix3,
    kMatrix4,
};

// Values in one array element of the kind. Callers multiply by the count: 3 elements of kMatrix4
// make 48 floats.
int componentsOf(int kind) {
    switch (kind) {
        case kFloat1: case kInt1: return 1;
        case kFloat2: case kInt2: return 2;
        case kFloat3: case kInt3: return 3;
        case kFloat4: case kInt4: return 4;
        case kMatrix3: return 9;
        case kMatrix4: return 16;
        default: return 0;
    }
}

// Writes to the program in use. `count` is in array elements, not in floats, and just the pointer
// that suits the kind is read, so the other may be null. Matrices go in column by column,
// untransposed.
void apply(int location, int kind, int count, const float* f, const int* i) {
    OpenGLSuite* gl = Driver::GL();
    switch (kind) {
        case kFloat1: gl->glUniform1fv(location, count, f); break;
        case kFloat2: gl->glUniform2fv(location, count, f); break;
        case kFloat3: gl->glUniform3fv(location, count, f); break;
        case kFloat4: gl->glUniform4fv(location, count, f); break;
        case kInt1: gl->glUniform1iv(location, count, i); break;
        case kInt2: gl->glUniform2iv(location, count, i); break;
        case kInt3: gl->glUniform3iv(location, count, i); break;
        case kInt4: gl->glUniform4iv(location, count, i); break;
        case kMatrix3: gl->glUniformMatrix3fv(location, count, GL_FALSE, f); break;
        case kMatrix4: gl->glUniformMatrix4fv(location, count, GL_FALSE, f); break;
        default: break;
    }
}

// Guards the two tables below and the user counts of the records in them.
std::mutex gProgramsMutex;
// Contexts whose programs may be shared; in others each shader links a program of its own.
std::set<EGLContext> gContexts;
// The context is part of the key because program names mean nothing outside the context they were
// made in. The string is the whole link input, not a hash, so different sources cannot meet.
std::map<std::pair<EGLContext, std::string>, std::shared_ptr<GLShader::SharedProgram>> gPrograms;

EGLContext currentContext() {
    EGLSuite* egl = Driver::EGL();
    return egl->eglGetCurrentContext ? egl->eglGetCurrentContext() : EGL_NO_CONTEXT;
}

}  // namespace

// A linked program and the shaders using it, in one context.
struct GLShader::SharedProgram {
    EGLContext context = EGL_NO_CONTEXT;
    std::string key;
    unsigned int program = 0;
    // Shaders holding this program; the one that brings it to 0 deletes it, unless the context has
    // gone.
    int users = 0;
    // The shader whose uniform values the program holds now. It is compared by address and not
    // followed, and null means that nobody's values count as loaded.
    const GLShader* lastUser = nullptr;
    bool contextGone = false;
    // Every uniform some user set, with its kind and largest count: zeroed for
    // a user that did not set it.
    std::map<int, std::pair<int, int>> touched;
};

void GLShader::RegisterContext(EGLContext context) {
    if (context == EGL_NO_CONTEXT) return;
    std::lock_guard<std::mutex> lock(gProgramsMutex);
    // Has to happen before a shader builds in the context, or that shader's program stays private.
    // Registering twice changes nothing.
    gContexts.insert(context);
}

void GLShader::ForgetContext(EGLContext context) {
    std::lock_guard<std::mutex> lock(gProgramsMutex);
    gContexts.erase(context);
    for (auto it = gPrograms.begin(); it != gPrograms.end();) {
        if (it->first.first == context) {
            // Shaders still using the record hold it by shared_ptr. The mark tells their
            // releaseProgram() to leave the program name alone, and erasing the entry keeps a
            // later context with the same handle from finding it.
            it->second->contextGone = true;
            it = gPrograms.erase(it);
        } else {
            ++it;
        }
    }
}

GLShader::GLShader(const std::string& vertexSource, const std::string& fragmentSource)
    : mVertexSource(vertexSource), mFragmentSource(fragmentSource) {}

// The copy takes sources and bindings but no program, so it builds, or joins the shared one, on
// its own first use. mAttributes starts from the bindings alone, since the other's map may also
// hold locations asked from its program.
GLShader::GLShader(const GLShader& other)
    : GLBase(),
      mVertexSource(other.mVertexSource),
      mFragmentSource(other.mFragmentSource),
      mAttributes(other.mBindings),
      mBindings(other.mBindings) {
    ShaderFaults::copyOrigin(&other, this);
}

GLShader::~GLShader() {
    ShaderFaults::forgetOrigin(this);
    releaseProgram();
    mUniforms.clear();
    mAttributes.clear();
}

// Gives up this shader's hold on its program. A private program is deleted; a shared one just by
// its last user and while its context lives. Without a program it does nothing, so calling it
// again is harmless.
void GLShader::releaseProgram() {
    if (mProgram == 0) return;
    bool deleteProgram = true;
    if (mShared) {
        std::lock_guard<std::mutex> lock(gProgramsMutex);
        // A new shader could be created at this address later; with a stale pointer here it would
        // pass for the last user and skip loading its values.
        if (mShared->lastUser == this) mShared->lastUser = nullptr;
        // The count goes down even when the context has gone, as it is the left side of the test.
        // With 2 users it becomes 1 and the program stays.
        if (--mShared->users > 0 || mShared->contextGone) {
            deleteProgram = false;
        } else {
            auto it = gPrograms.find({mShared->context, mShared->key});
            // The entry goes only if it is this very record; another one under the same key stays.
            if (it != gPrograms.end() && it->second == mShared) gPrograms.erase(it);
        }
        mShared.reset();
    }
    if (deleteProgram) {
        GLint current = 0;
        Driver::GL()->glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        // GL puts off deleting a program that is in use, so it is taken out of use first.
        if (static_cast<unsigned int>(current) == mProgram) Driver::GL()->glUseProgram(0);
        Driver::GL()->glDeleteProgram(mProgram);
    }
    mProgram = 0;
    // The values are keyed by location, and locations belong to the program just given up.
    mValues.clear();
}

void GLShader::setSource(const std::string& vertexSource, const std::string& fragmentSource) {
    // Counts from the next build. useProgram() builds only while mProgram is 0, so a program
    // already built stays in use until it is released.
    mVertexSource = vertexSource;
    mFragmentSource = fragmentSource;
}

void GLShader::addAttributeBinding(const std::string& name, int location) {
    // emplace keeps the first location given for a name. The binding takes effect at the link, so
    // it has to be added before the first useProgram().
    mAttributes.emplace(name, location);
    mBindings.emplace(name, location);
}

// Compiles both stages and links them into `program`, which stays the caller's to delete on
// failure. Faults are reported here; the caller learns true or false.
bool GLShader::link(unsigned int program) {
    OpenGLSuite* gl = Driver::GL();
    const ShaderFaults::Origin origin = ShaderFaults::originOf(this);
    GLuint vertex = compile(GL_VERTEX_SHADER, mVertexSource, StageOrigin{"vertex", origin.file, 0});
    if (vertex == 0) return false;
    GLuint fragment =
            compile(GL_FRAGMENT_SHADER, mFragmentSource, StageOrigin{"fragment", origin.file, origin.fragmentHeadLines});
    if (fragment == 0) {
        gl->glDeleteShader(vertex);
        return false;
    }
    gl->glAttachShader(program, vertex);
    gl->glAttachShader(program, fragment);
    // GL reads attribute bindings at link time; after glLinkProgram they would wait for another
    // link.
    for (const auto& binding : mAttributes)
        gl->glBindAttribLocation(program, static_cast<GLuint>(binding.second), binding.first.c_str());
    gl->glLinkProgram(program);
    GLint status = GL_FALSE;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &status);
    // The linked program no longer needs the stages. Deleting one still attached would be put off
    // until the program itself goes.
    gl->glDetachShader(program, vertex);
    gl->glDetachShader(program, fragment);
    gl->glDeleteShader(vertex);
    gl->glDeleteShader(fragment);
    if (status != GL_TRUE) {
        char log[kInfoLogSize] = {};
        GLsizei length = 0;
        gl->glGetProgramInfoLog(program, kInfoLogSize, &length, log);
        terminateLog(log, length);
        ShaderFaults::report(nullptr, origin.file, std::string(), 0, 0, log);
        return false;
    }
    return true;
}

// Sets mProgram, and mShared where the program is shared; on failure both stay as they were and
// false comes back.
bool GLShader::build() {
    OpenGLSuite* gl = Driver::GL();
    const EGLContext context = currentContext();
    // Everything that goes into the link.
    std::string sources = std::string(kPrelude) + '\0' + mVertexSource + '\0' + mFragmentSource;
    // The zero bytes keep the pieces apart: without them "ab" with "c" and "a" with "bc" would
    // make the same key. A binding of "position" to 0 adds "position=0" after its zero byte.
    for (const auto& binding : mAttributes) sources += '\0' + binding.first + '=' + std::to_string(binding.second);
    // Stays empty in an unregistered context, which below means a private program. `sources` is
    // never empty, as it starts with the prelude.
    std::string key;
    {
        std::lock_guard<std::mutex> lock(gProgramsMutex);
        if (gContexts.count(context)) {
            key = sources;
            auto it = gPrograms.find({context, key});
            if (it != gPrograms.end()) {
                mShared = it->second;
                // Counted under the lock, so another shader's release cannot delete the program in
                // between. lastUser is left alone, which makes useProgram() load this shader's
                // values.
                ++mShared->users;
                mProgram = mShared->program;
                return true;
            }
        }
    }
    // The lock is released by now: compiling is slow and would hold up other threads.
    const std::string cacheKey = GLProgramCache::key(sources);
    GLuint program = gl->glCreateProgram();
    if (!GLProgramCache::load(program, cacheKey)) {
        if (!link(program)) {
            gl->glDeleteProgram(program);
            return false;
        }
        // Stores just what was linked here; a program that came from the cache is already on disk.
        GLProgramCache::store(program, cacheKey);
    }
    mProgram = program;
    if (!key.empty()) {
        auto shared = std::make_shared<SharedProgram>();
        shared->context = context;
        shared->key = key;
        shared->program = program;
        shared->users = 1;
        // A new program holds no other shader's uniforms, so there is nothing to take over.
        shared->lastUser = this;
        std::lock_guard<std::mutex> lock(gProgramsMutex);
        // The context may have gone while this thread linked; then keep it private.
        if (gContexts.count(context)) {
            gPrograms[{context, key}] = shared;
            mShared = shared;
        }
    }
    return true;
}

void GLShader::useProgram() {
    // If the build fails mProgram stays 0: no program is in use, the setters do nothing and the
    // next call tries the build again.
    if (mProgram == 0) build();
    Driver::GL()->glUseProgram(mProgram);
    // After glUseProgram, because the values are written to the program in use.
    if (mShared && mShared->lastUser != this) takeOverSharedProgram();
}

// Makes the shared program look as if this shader had been its sole user. Uniforms that others
// touched and this one never set go to zero, the value they have after a link; then this shader's
// own values are written. If another shader set a vec4 array of 2 at location 3 and this one did
// not, 4 * 2 = 8 zeros go there.
void GLShader::takeOverSharedProgram() {
    // Only the context's own thread touches its programs' uniform records.
    static thread_local std::vector<float> zeroFloats;
    // Grown when needed and never written otherwise, so both buffers hold nothing but zeros and
    // are reused from one switch to the next.
    static thread_local std::vector<int> zeroInts;
    for (const auto& entry : mShared->touched) {
        // Set by this shader too, so the second loop writes it.
        if (mValues.count(entry.first)) continue;
        const int kind = entry.second.first;
        const size_t size = static_cast<size_t>(componentsOf(kind)) * entry.second.second;
        if (zeroFloats.size() < size) zeroFloats.resize(size, 0.0f);
        if (zeroInts.size() < size) zeroInts.resize(size, 0);
        apply(entry.first, kind, entry.second.second, zeroFloats.data(), zeroInts.data());
    }
    for (const auto& entry : mValues) {
        const UniformValue& v = entry.second;
        // One of the two vectors is empty; apply() reads the one that the kind calls for.
        apply(entry.first, v.kind, v.count, v.floats.data(), v.ints.data());
    }
    mShared->lastUser = this;
}

void GLShader::remember(int location, const UniformValue& value) {
    auto& touched = mShared->touched[location];
    touched.first = value.kind;
    // The largest count is kept: after arrays of 4 and then 2, a takeover still clears all 4
    // elements.
    touched.second = std::max(touched.second, value.count);
    // This shader's value has just gone into the program, which makes it the one whose values are
    // loaded.
    mShared->lastUser = this;
}

// Exactly one of `floats` and `ints` holds the values, as `kind` says.
void GLShader::upload(const std::string& name, int kind, int count, const float* floats,
                      const int* ints) {
    // Returns before any GL call or record when there is nothing to set.
    if (mProgram == 0 || (!floats && !ints) || count <= 0) return;
    int location = locationToSet(name);
    if (location == -1) return;
    apply(location, kind, count, floats, ints);
    // Nobody else writes to a private program, so GL itself keeps its values and no copy is
    // needed.
    if (!mShared) return;
    // Two elements of kFloat3 make 6 floats.
    const size_t size = static_cast<size_t>(componentsOf(kind)) * count;
    UniformValue& v = mValues[location];
    v.kind = kind;
    v.count = count;
    // Copied, so the caller's array need not outlive the call. The other vector is emptied in case
    // the location held another kind before.
    if (floats) v.floats.assign(floats, floats + size); else v.floats.clear();
    if (ints) v.ints.assign(ints, ints + size); else v.ints.clear();
    remember(location, v);
}

void GLShader::unuseProgram() { Driver::GL()->glUseProgram(0); }

int GLShader::locationToSet(const std::string& name) {
    const int location = getUniformLocation(name);
    // mMissingUniforms lets the slow search through the sources run once per name for this shader;
    // later calls return -1 at once.
    if (location != -1 || !mMissingUniforms.insert(name).second) return location;
    // A declared uniform the compiler dropped as unused has no location either.
    const std::string base = name.substr(0, name.find_first_of("[."));
    std::vector<std::string> declared = declaredUniforms(mVertexSource);
    for (const std::string& n : declaredUniforms(mFragmentSource)) declared.push_back(n);
    if (std::find(declared.begin(), declared.end(), base) != declared.end()) return location;
    std::string known;
    for (const std::string& n : declared) known += (known.empty() ? "" : ", ") + n;
    const std::string message = "uniform \"" + name + "\" is not in program " + std::to_string(mProgram) +
                                " (its uniforms: " + (known.empty() ? "none" : known) + "); the value is not set";
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(gUnknownUniformsMutex);
        // The log speaks once per process for the same sources and name, while the hook below is
        // called for each shader object that meets the fault. Its call is outside the lock.
        first = gWarnedUniforms.emplace(mVertexSource + '\0' + mFragmentSource, name).second;
    }
    if (first) VELogWarn("%s", message.c_str());
    if (auto hook = gUnknownUniformHook.load()) hook(message);
    return location;
}

GLShader::UnknownUniformHook GLShader::SetUnknownUniformHook(UnknownUniformHook hook) {
    // Gives back the hook that was set, so a caller can restore it.
    return gUnknownUniformHook.exchange(hook);
}

int GLShader::getUniformLocation(const std::string& name) {
    if (mProgram == 0) return -1;
    auto it = mUniforms.find(name);
    if (it != mUniforms.end()) return it->second;
    int location = Driver::GL()->glGetUniformLocation(mProgram, name.c_str());
    // A miss is not kept, so GL is asked again the next time.
    if (location != -1) mUniforms[name] = location;
    return location;
}

int GLShader::getAttributeLocation(const std::string& name) {
    if (mProgram == 0) return -1;
    auto it = mAttributes.find(name);
    // A bound name is answered from the map without asking GL, even if the program does not use
    // that attribute.
    if (it != mAttributes.end()) return it->second;
    int location = Driver::GL()->glGetAttribLocation(mProgram, name.c_str());
    if (location != -1) mAttributes[name] = location;
    return location;
}

// Every uniform setter: nothing without a program or for a name it lacks.
void GLShader::setUniform1f(const std::string& name, float x) { upload(name, kFloat1, 1, &x, nullptr); }

void GLShader::setUniform2f(const std::string& name, float x, float y) {
    // A local array will do, since GL and mValues both take copies during the call.
    const float v[] = {x, y};
    upload(name, kFloat2, 1, v, nullptr);
}

void GLShader::setUniform3f(const std::string& name, float x, float y, float z) {
    const float v[] = {x, y, z};
    upload(name, kFloat3, 1, v, nullptr);
}

void GLShader::setUniform4f(const std::string& name, float x, float y, float z, float w) {
    const float v[] = {x, y, z, w};
    upload(name, kFloat4, 1, v, nullptr);
}

void GLShader::setUniform1i(const std::string& name, int x) { upload(name, kInt1, 1, nullptr, &x); }

void GLShader::setUniform2i(const std::string& name, int x, int y) {
    const int v[] = {x, y};
    upload(name, kInt2, 1, nullptr, v);
}

void GLShader::setUniform3i(const std::string& name, int x, int y, int z) {
    const int v[] = {x, y, z};
    upload(name, kInt3, 1, nullptr, v);
}

void GLShader::setUniform4i(const std::string& name, int x, int y, int z, int w) {
    const int v[] = {x, y, z, w};
    upload(name, kInt4, 1, nullptr, v);
}

void GLShader::setUniform1fv(const std::string& name, const float* values, int count) {
    upload(name, kFloat1, count, values, nullptr);
}

void GLShader::setUniform2fv(const std::string& name, const float* values, int count) {
    // `count` is in vectors: 3 reads 6 floats. The other array setters count alike.
    upload(name, kFloat2, count, values, nullptr);
}

void GLShader::setUniform3fv(const std::string& name, const float* values, int count) {
    upload(name, kFloat3, count, values, nullptr);
}

void GLShader::setUniform4fv(const std::string& name, const float* values, int count) {
    upload(name, kFloat4, count, values, nullptr);
}

void GLShader::setUniform1iv(const std::string& name, const int* values, int count) {
    upload(name, kInt1, count, nullptr, values);
}

void GLShader::setUniform2iv(const std::string& name, const int* values, int count) {
    upload(name, kInt2, count, nullptr, values);
}

void GLShader::setUniform3iv(const std::string& name, const int* values, int count) {
    upload(name, kInt3, count, nullptr, values);
}

void GLShader::setUniform4iv(const std::string& name, const int* values, int count) {
    upload(name, kInt4, count, nullptr, values);
}

void GLShader::setUniform2f(const std::string& name, const Vec2& v) { setUniform2f(name, v.x, v.y); }

void GLShader::setUniform3f(const std::string& name, const Vec3& v) {
    setUniform3f(name, v.x, v.y, v.z);
}

void GLShader::setUniform4f(const std::string& name, const Vec4& v) {
    setUniform4f(name, v.x, v.y, v.z, v.w);
}

void GLShader::setUniform4f(const std::string& name, const Color& c) {
    setUniform4f(name, c.r(), c.g(), c.b(), c.a());
}

void GLShader::setUniformMatrix4f(const std::string& name, const Mat4* matrices, int count) {
    if (!matrices) return;
    // Reads 16 * count floats from the first matrix on, so with more than one the Mat4 objects
    // must lie back to back with nothing but their floats.
    upload(name, kMatrix4, count, matrices[0].m, nullptr);
}

void GLShader::setUniformMatrix4f(const std::string& name, const Mat4& matrix, int count) {
    // For a count above 1, `matrix` must be the first of that many in a row.
    setUniformMatrix4f(name, &matrix, count);
}

void GLShader::setUniformMatrix3f(const std::string& name, const Affine* affines, int count) {
    // Looked up ahead of upload() to spare the conversion for a name the program lacks.
    if (mProgram == 0 || !affines || count <= 0 || locationToSet(name) == -1) return;
    std::vector<float> converted(static_cast<size_t>(count) * 9);
    for (int i = 0; i < count; ++i) {
        const Affine& a = affines[i];
        float* out = &converted[static_cast<size_t>(i) * 9];
        // An Affine holds two rows of three, m0 m1 m2 and m3 m4 m5. GL wants columns, so the rows
        // are turned and 0 0 1 is added as the last row: with m2 = 5 and m5 = 7 the third column
        // becomes 5, 7, 1.
        out[0] = a.m0;
        out[1] = a.m3;
        out[2] = 0.0f;
        out[3] = a.m1;
        out[4] = a.m4;
        out[5] = 0.0f;
        out[6] = a.m2;
        out[7] = a.m5;
        out[8] = 1.0f;
    }
    upload(name, kMatrix3, count, converted.data(), nullptr);
}

void GLShader::setUniformTexture(const std::string& name, GLenum target, unsigned int texture,
                                 int unit) {
    if (mProgram == 0) return;
    // The unit stays active afterwards. The texture is bound even if the program lacks `name`, and
    // the sampler uniform gets the unit's number, not the texture's name.
    Driver::GL()->glActiveTexture(GL_TEXTURE0 + unit);
    Driver::GL()->glBindTexture(target, texture);
    setUniform1i(name, unit);
}

void GLShader::setAttribute(int index, int size, GLenum type, const void* pointer, int stride) {
    Driver::GL()->glEnableVertexAttribArray(static_cast<GLuint>(index));
    // With an array buffer bound GL takes `pointer` as a byte offset into it, otherwise as a
    // client address that must stay valid until the draw. Integer values reach the shader as
    // floats, unscaled.
    Driver::GL()->glVertexAttribPointer(static_cast<GLuint>(index), size, type, GL_FALSE, stride,
                                        pointer);
}

void GLShader::setAttribute1iv(int index, const int* pointer, int stride) {
    if (mProgram == 0 || index == -1) return;
    setAttribute(index, 1, GL_INT, pointer, stride);
}

void GLShader::setAttribute1fv(int index, const float* pointer, int stride) {
    if (mProgram == 0 || index == -1) return;
    setAttribute(index, 1, GL_FLOAT, pointer, stride);
}

void GLShader::setAttribute2fv(int index, const float* pointer, int stride) {
    if (mProgram == 0) return;
    setAttribute(index, 2, GL_FLOAT, pointer, stride);
}

void GLShader::setAttribute3fv(int index, const float* pointer, int stride) {
    if (mProgram == 0) return;
    setAttribute(index, 3, GL_FLOAT, pointer, stride);
}

void GLShader::setAttribute4fv(int index, const float* pointer, int stride) {
    if (mProgram == 0 || index == -1) return;
    setAttribute(index, 4, GL_FLOAT, pointer, stride);
}

void GLShader::setAttribute1fv(const std::string& name, const float* pointer, int stride) {
    // The overloads by name do nothing for an attribute the program lacks.
    int index = getAttributeLocation(name);
    if (index != -1) setAttribute1fv(index, pointer, stride);
}

void GLShader::setAttribute2fv(const std::string& name, const float* pointer, int stride) {
    int index = getAttributeLocation(name);
    if (index != -1) setAttribute2fv(index, pointer, stride);
}

void GLShader::setAttribute3fv(const std::string& name, const float* pointer, int stride) {
    int index = getAttributeLocation(name);
    if (index != -1) setAttribute3fv(index, pointer, stride);
}

void GLShader::setAttribute4fv(const std::string& name, const float* pointer, int stride) {
    int index = getAttributeLocation(name);
    if (index != -1) setAttribute4fv(index, pointer, stride);
}

void GLShader::disableVertexAttributeArray(int index) {
    if (mProgram == 0) return;
    // An enabled attribute belongs to the context, not to the program: left on, it would be read
    // by later draws of other shaders too.
    Driver::GL()->glDisableVertexAttribArray(static_cast<GLuint>(index));
}

void GLShader::disableVertexAttributeArray(const std::string& name) {
    int index = getAttributeLocation(name);
    if (index != -1) disableVertexAttributeArray(index);
}

void GLShader::print() const {
    VELogInfo("********** begin glsl shader **********");
    // Shows the sources as they were given, without the prelude that compile() puts ahead.
    VELogInfo("**********Vertex Shader:------->\n%s", mVertexSource.c_str());
    VELogInfo("**********Fragment Shader:----->\n%s", mFragmentSource.c_str());
    VELogInfo("********** end glsl shader **********");
}

}  // namespace Core
}  // namespace Quorvane
