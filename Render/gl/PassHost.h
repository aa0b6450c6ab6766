// What a pass needs of the layer it draws for: the framebuffer stack it pushes
// its own target on, the size it takes when it has none, and the render's
// resolution ratio. Layers implement it; gl/ knows nothing else of them.
#pragma once

namespace Quorvane {
namespace Core {

class GLFrameBufferManager;

class PassHost {
public:
    // The render's framebuffer stack; null outside a render.
    virtual GLFrameBufferManager* frameBufferManager() = 0;
    virtual int width(bool scaled) const = 0;
    virtual int height(bool scaled) const = 0;
    // A size at the render's resolution ratio; the size itself outside a render.
    virtual int atResolution(int size) = 0;
    // The render's resolution ratio as a factor; 1 outside a render.
    virtual float resolutionScale() = 0;

protected:
    ~PassHost() = default;
};

}  // namespace Core
}  // namespace Quorvane
