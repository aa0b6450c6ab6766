// The mosaic programs of one super mosaic effect: a fragment program is
// assembled from fixed pieces for a key of block shape, transition and edge
// feathering, holding only the block code and the transition call of that key,
// and kept until the owner purges the cache.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Quorvane {
namespace Core {

class GLShader;

struct MosaicRenderParam {
    int mShape = 1;       // 1 squares, 2 triangles, other values no blocks
    int mTransition = 1;  // 1 linear, 2 radial inward, 3 radial outward, other values none
    bool mFeathered = false;

    bool operator==(const MosaicRenderParam& o) const {
        return mShape == o.mShape && mTransition == o.mTransition && mFeathered == o.mFeathered;
    }
    bool operator!=(const MosaicRenderParam& o) const { return !(*this == o); }
};

class MosaicShaderManager {
public:
    MosaicShaderManager() = default;
    // A copy starts empty: it generates its own programs on request.
    MosaicShaderManager(const MosaicShaderManager&) : MosaicShaderManager() {}
    MosaicShaderManager& operator=(const MosaicShaderManager&) = delete;
    ~MosaicShaderManager() { purgeAllShaders(); }

    // The cached program of `key`, generated on the first request.
    GLShader* getShader(const MosaicRenderParam& key);
    // A new program of `key` ("position" bound to 0, "input_uv" to 1); the caller owns it.
    static GLShader* createShader(const MosaicRenderParam& key);
    // Deletes every cached key and program.
    void purgeAllShaders();

    static std::string fragmentSource(const MosaicRenderParam& key);
    size_t size() const { return mShaders.size(); }

private:
    std::vector<std::pair<MosaicRenderParam*, GLShader*>> mShaders;
};

}  // namespace Core
}  // namespace Quorvane
