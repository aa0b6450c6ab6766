// Text provider that draws without instancing: every character's four
// corners are transformed on the CPU into complete vertices (position, atlas
// coordinate and the animated per-character values) and all characters are
// drawn with one indexed draw of two triangles each. Everything else (loading,
// overrides, animation, atlas, rebuild bits) is the instanced provider's.
#pragma once

#include <string>
#include <vector>

#include "text/TextSourceProvider.h"

namespace Quorvane {
namespace Core {

class TextSourceProvider2 : public TextSourceProvider {
public:
    TextSourceProvider2(const std::string& path, RenderManager* manager, bool embeddedAnimation);
    TextSourceProvider2(const rapidjson::Value& json, RenderManager* manager, bool embeddedAnimation);
    // The builder is not owned.
    TextSourceProvider2(TextBuilder* builder, RenderManager* manager, bool embeddedAnimation);
    ~TextSourceProvider2() override;

    bool updateTextureWithCurrentFrameData(RenderManager* manager, GLTexture* texture) override;
    void buildVertexBuffer(std::vector<AnimationData>& records) override;
    void buildVBO() override;
    void buildShader() override;

    // Six indices per character: the triangles (0, 1, 2) and (2, 0, 3) of its four vertices.
    const std::vector<int>& indices() const { return mIndices; }

private:
    // Floats per vertex for the current switches (4 to 13).
    int floatsPerVertex() const;
    // Whether the context draws 32-bit indices; logs once when it does not.
    bool canDrawUnsignedIntIndices();

    std::vector<int> mIndices;
    int mIndexSupport = -1;
};

}  // namespace Core
}  // namespace Quorvane
