#include "gl/GLShader.h"

#include <vector>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// Defines the precision qualifiers away for desktop GLSL compilers.
const char kPrelude[] = "#ifndef GL_ES\n#define highp \n#define mediump \n#define lowp \n#endif\n";

// The info log holds at most 511 characters plus the terminator.
constexpr int kInfoLogSize = 512;

void terminateLog(char* log, GLsizei length) {
    if (length < 0) length = 0;
    if (length > kInfoLogSize - 1) length = kInfoLogSize - 1;
    log[length] = '\0';
}

// Compiles one stage; logs and returns 0 on failure.
GLuint compile(GLenum type, const std::string& text, const char* name) {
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
        VELogWarn("Shader %s error:\n%s\n", name, log);
        gl->glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

GLShader::GLShader(const std::string& vertexSource, const std::string& fragmentSource)
    : mVertexSource(vertexSource), mFragmentSource(fragmentSource) {}

GLShader::~GLShader() {
    if (mProgram != 0) {
        GLint current = 0;
        Driver::GL()->glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        if (static_cast<unsigned int>(current) == mProgram) Driver::GL()->glUseProgram(0);
        Driver::GL()->glDeleteProgram(mProgram);
        mProgram = 0;
    }
    mUniforms.clear();
    mAttributes.clear();
}

void GLShader::setSource(const std::string& vertexSource, const std::string& fragmentSource) {
    mVertexSource = vertexSource;
    mFragmentSource = fragmentSource;
}

void GLShader::addAttributeBinding(const std::string& name, int location) {
    mAttributes.emplace(name, location);
}

bool GLShader::build() {
    OpenGLSuite* gl = Driver::GL();
    GLuint vertex = compile(GL_VERTEX_SHADER, mVertexSource, "vert");
    if (vertex == 0) return false;
    GLuint fragment = compile(GL_FRAGMENT_SHADER, mFragmentSource, "frag");
    if (fragment == 0) {
        gl->glDeleteShader(vertex);
        return false;
    }
    GLuint program = gl->glCreateProgram();
    gl->glAttachShader(program, vertex);
    gl->glAttachShader(program, fragment);
    for (const auto& binding : mAttributes)
        gl->glBindAttribLocation(program, static_cast<GLuint>(binding.second), binding.first.c_str());
    gl->glLinkProgram(program);
    GLint status = GL_FALSE;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &status);
    gl->glDetachShader(program, vertex);
    gl->glDetachShader(program, fragment);
    gl->glDeleteShader(vertex);
    gl->glDeleteShader(fragment);
    if (status != GL_TRUE) {
        char log[kInfoLogSize] = {};
        GLsizei length = 0;
        gl->glGetProgramInfoLog(program, kInfoLogSize, &length, log);
        terminateLog(log, length);
        VELogWarn("Program error:\n%s\n", log);
        gl->glDeleteProgram(program);
        return false;
    }
    mProgram = program;
    return true;
}

void GLShader::useProgram() {
    if (mProgram == 0) build();
    Driver::GL()->glUseProgram(mProgram);
}

void GLShader::unuseProgram() { Driver::GL()->glUseProgram(0); }

int GLShader::getUniformLocation(const std::string& name) {
    if (mProgram == 0) return -1;
    auto it = mUniforms.find(name);
    if (it != mUniforms.end()) return it->second;
    int location = Driver::GL()->glGetUniformLocation(mProgram, name.c_str());
    if (location != -1) mUniforms[name] = location;
    return location;
}

int GLShader::getAttributeLocation(const std::string& name) {
    if (mProgram == 0) return -1;
    auto it = mAttributes.find(name);
    if (it != mAttributes.end()) return it->second;
    int location = Driver::GL()->glGetAttribLocation(mProgram, name.c_str());
    if (location != -1) mAttributes[name] = location;
    return location;
}

// Every uniform setter: nothing without a program or for a name it lacks.
#define QV_UNIFORM_LOCATION(name)                \
    if (mProgram == 0) return;                   \
    int location = getUniformLocation(name);     \
    if (location == -1) return;

void GLShader::setUniform1f(const std::string& name, float x) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform1f(location, x);
}

void GLShader::setUniform2f(const std::string& name, float x, float y) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform2f(location, x, y);
}

void GLShader::setUniform3f(const std::string& name, float x, float y, float z) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform3f(location, x, y, z);
}

void GLShader::setUniform4f(const std::string& name, float x, float y, float z, float w) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform4f(location, x, y, z, w);
}

void GLShader::setUniform1i(const std::string& name, int x) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform1i(location, x);
}

void GLShader::setUniform2i(const std::string& name, int x, int y) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform2i(location, x, y);
}

void GLShader::setUniform3i(const std::string& name, int x, int y, int z) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform3i(location, x, y, z);
}

void GLShader::setUniform4i(const std::string& name, int x, int y, int z, int w) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform4i(location, x, y, z, w);
}

void GLShader::setUniform1fv(const std::string& name, const float* values, int count) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform1fv(location, count, values);
}

void GLShader::setUniform2fv(const std::string& name, const float* values, int count) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform2fv(location, count, values);
}

void GLShader::setUniform3fv(const std::string& name, const float* values, int count) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform3fv(location, count, values);
}

void GLShader::setUniform4fv(const std::string& name, const float* values, int count) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform4fv(location, count, values);
}

void GLShader::setUniform1iv(const std::string& name, const int* values, int count) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform1iv(location, count, values);
}

void GLShader::setUniform2iv(const std::string& name, const int* values, int count) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform2iv(location, count, values);
}

void GLShader::setUniform3iv(const std::string& name, const int* values, int count) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform3iv(location, count, values);
}

void GLShader::setUniform4iv(const std::string& name, const int* values, int count) {
    QV_UNIFORM_LOCATION(name)
    Driver::GL()->glUniform4iv(location, count, values);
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
    QV_UNIFORM_LOCATION(name)
    if (!matrices) return;
    Driver::GL()->glUniformMatrix4fv(location, count, GL_FALSE, matrices[0].m);
}

void GLShader::setUniformMatrix4f(const std::string& name, const Mat4& matrix, int count) {
    setUniformMatrix4f(name, &matrix, count);
}

void GLShader::setUniformMatrix3f(const std::string& name, const Affine* affines, int count) {
    QV_UNIFORM_LOCATION(name)
    if (!affines || count <= 0) return;
    std::vector<float> converted(static_cast<size_t>(count) * 9);
    for (int i = 0; i < count; ++i) {
        const Affine& a = affines[i];
        float* out = &converted[static_cast<size_t>(i) * 9];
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
    Driver::GL()->glUniformMatrix3fv(location, count, GL_FALSE, converted.data());
}

#undef QV_UNIFORM_LOCATION

void GLShader::setUniformTexture(const std::string& name, GLenum target, unsigned int texture,
                                 int unit) {
    if (mProgram == 0) return;
    Driver::GL()->glActiveTexture(GL_TEXTURE0 + unit);
    Driver::GL()->glBindTexture(target, texture);
    setUniform1i(name, unit);
}

void GLShader::setAttribute(int index, int size, GLenum type, const void* pointer, int stride) {
    Driver::GL()->glEnableVertexAttribArray(static_cast<GLuint>(index));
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
    Driver::GL()->glDisableVertexAttribArray(static_cast<GLuint>(index));
}

void GLShader::disableVertexAttributeArray(const std::string& name) {
    int index = getAttributeLocation(name);
    if (index != -1) disableVertexAttributeArray(index);
}

void GLShader::print() const {
    VELogInfo("********** begin glsl shader **********");
    VELogInfo("**********Vertex Shader:------->\n%s", mVertexSource.c_str());
    VELogInfo("**********Fragment Shader:----->\n%s", mFragmentSource.c_str());
    VELogInfo("********** end glsl shader **********");
}

}  // namespace Core
}  // namespace Quorvane
