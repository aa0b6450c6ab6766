// A GLSL program built on first use from two source texts, with uniform and
// attribute locations cached by name. None of the setters makes the program
// current: call useProgram() first.
//
// Within an engine-made context, shaders with the same texts and attribute
// bindings share one linked program. Each shader still sees only the uniform
// values it set itself: when another shader used the program last, useProgram()
// zeroes what that one set and puts back this shader's values.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/Affine.h"
#include "foundation/Color.h"
#include "foundation/Mat4.h"
#include "foundation/Vec2.h"
#include "foundation/Vec3.h"
#include "foundation/Vec4.h"
#include "gl/Driver.h"
#include "gl/GLBase.h"

namespace Quorvane {
namespace Core {

class GLShader : public GLBase {
public:
    GLShader(const std::string& vertexSource, const std::string& fragmentSource);
    ~GLShader() override;
    // A new shader of the same texts and requested bindings, not built yet: in
    // an engine-made context it joins their linked program at its first use,
    // with uniform values of its own.
    GLShader(const GLShader& other);
    GLShader& operator=(const GLShader&) = delete;

    // New texts take effect only while no program has been built.
    void setSource(const std::string& vertexSource, const std::string& fragmentSource);
    // Bound at the next link; a name keeps its first location.
    void addAttributeBinding(const std::string& name, int location);

    // Builds the program when there is none yet, then makes it current.
    void useProgram();
    void unuseProgram();
    unsigned int program() const { return mProgram; }

    int getUniformLocation(const std::string& name);
    int getAttributeLocation(const std::string& name);

    void setUniform1f(const std::string& name, float x);
    void setUniform2f(const std::string& name, float x, float y);
    void setUniform3f(const std::string& name, float x, float y, float z);
    void setUniform4f(const std::string& name, float x, float y, float z, float w);
    void setUniform2f(const std::string& name, const Vec2& v);
    void setUniform3f(const std::string& name, const Vec3& v);
    void setUniform4f(const std::string& name, const Vec4& v);
    void setUniform4f(const std::string& name, const Color& c);
    void setUniform1i(const std::string& name, int x);
    void setUniform2i(const std::string& name, int x, int y);
    void setUniform3i(const std::string& name, int x, int y, int z);
    void setUniform4i(const std::string& name, int x, int y, int z, int w);
    void setUniform1fv(const std::string& name, const float* values, int count);
    void setUniform2fv(const std::string& name, const float* values, int count);
    void setUniform3fv(const std::string& name, const float* values, int count);
    void setUniform4fv(const std::string& name, const float* values, int count);
    void setUniform1iv(const std::string& name, const int* values, int count);
    void setUniform2iv(const std::string& name, const int* values, int count);
    void setUniform3iv(const std::string& name, const int* values, int count);
    void setUniform4iv(const std::string& name, const int* values, int count);
    // Column-major floats as stored, not transposed.
    void setUniformMatrix4f(const std::string& name, const Mat4* matrices, int count);
    void setUniformMatrix4f(const std::string& name, const Mat4& matrix, int count = 1);
    // Each Affine becomes the column-major 3x3 (m0, m3, 0, m1, m4, 0, m2, m5, 1).
    void setUniformMatrix3f(const std::string& name, const Affine* affines, int count);
    // Activates GL_TEXTURE0 + unit, binds the texture and points the sampler at the unit.
    void setUniformTexture(const std::string& name, GLenum target, unsigned int texture, int unit);

    // Vertex attributes from the bound array buffer (pointer = byte offset) or client memory.
    void setAttribute1iv(int index, const int* pointer, int stride);
    void setAttribute1fv(int index, const float* pointer, int stride);
    void setAttribute2fv(int index, const float* pointer, int stride);
    void setAttribute3fv(int index, const float* pointer, int stride);
    void setAttribute4fv(int index, const float* pointer, int stride);
    void setAttribute1fv(const std::string& name, const float* pointer, int stride);
    void setAttribute2fv(const std::string& name, const float* pointer, int stride);
    void setAttribute3fv(const std::string& name, const float* pointer, int stride);
    void setAttribute4fv(const std::string& name, const float* pointer, int stride);
    void disableVertexAttributeArray(int index);
    void disableVertexAttributeArray(const std::string& name);

    void print() const;

    // Called (from any thread) with the message each time a shader first sets
    // a uniform its sources do not declare; that is also logged once per
    // program and name. Tests turn it into a failure; null turns it off.
    // Returns the hook there was.
    using UnknownUniformHook = void (*)(const std::string& message);
    static UnknownUniformHook SetUnknownUniformHook(UnknownUniformHook hook);

    // Programs are shared only within contexts registered here (the engine's
    // own); a forgotten context's programs are dropped without GL calls, as
    // they died with it. Call forget before the context is destroyed.
    static void RegisterContext(EGLContext context);
    static void ForgetContext(EGLContext context);

    struct SharedProgram;
    // One uniform value as last set: floats, ints or matrices, `count` elements.
    struct UniformValue {
        int kind = 0;
        int count = 0;
        std::vector<float> floats;
        std::vector<int> ints;
    };

private:
    bool build();
    // Compiles both stages into `program` and links it; logs what failed.
    bool link(unsigned int program);
    void setAttribute(int index, int size, GLenum type, const void* pointer, int stride);
    void upload(const std::string& name, int kind, int count, const float* floats, const int* ints);
    // The location of a uniform to set; -1 when the program has none (an
    // undeclared name is reported, see SetUnknownUniformHook).
    int locationToSet(const std::string& name);
    void remember(int location, const UniformValue& value);
    void takeOverSharedProgram();
    void releaseProgram();

    std::string mVertexSource;
    std::string mFragmentSource;
    unsigned int mProgram = 0;
    std::map<std::string, int> mUniforms;
    std::map<std::string, int> mAttributes;
    std::set<std::string> mMissingUniforms;  // set without a location
    std::map<std::string, int> mBindings;  // as requested, for copies
    std::shared_ptr<SharedProgram> mShared;
    std::map<int, UniformValue> mValues;  // by location, only while the program is shared
};

}  // namespace Core
}  // namespace Quorvane
