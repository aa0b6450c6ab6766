// An owned GLShader that can be copied: the copy is a new shader of the same
// texts and bindings (GLShader's copy), so passes that hold their programs
// through handles copy with their defaults. Programs are shared per context,
// so a copy links nothing new. Empty until a shader is set.
#pragma once

#include <memory>
#include <string>

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

class GLShaderHandle {
public:
    GLShaderHandle() = default;
    // Takes ownership of `shader` (may be null).
    explicit GLShaderHandle(GLShader* shader) : mShader(shader) {}
    GLShaderHandle(const std::string& vertexSource, const std::string& fragmentSource)
        : mShader(new GLShader(vertexSource, fragmentSource)) {}
    GLShaderHandle(const GLShaderHandle& other) : mShader(other.mShader ? new GLShader(*other.mShader) : nullptr) {}
    GLShaderHandle& operator=(const GLShaderHandle& other) {
        if (this != &other) mShader.reset(other.mShader ? new GLShader(*other.mShader) : nullptr);
        return *this;
    }
    GLShaderHandle(GLShaderHandle&&) noexcept = default;
    GLShaderHandle& operator=(GLShaderHandle&&) noexcept = default;

    // Deletes the shader held (on the GL thread) and takes `shader`.
    void reset(GLShader* shader = nullptr) { mShader.reset(shader); }

    GLShader* get() const { return mShader.get(); }
    GLShader* operator->() const { return mShader.get(); }
    GLShader& operator*() const { return *mShader; }
    explicit operator bool() const { return mShader != nullptr; }

private:
    std::unique_ptr<GLShader> mShader;
};

}  // namespace Core
}  // namespace Quorvane
