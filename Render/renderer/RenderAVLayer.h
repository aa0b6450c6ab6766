// A layer with footage: source, blend mode, track matte, mask and layer styles.
// This piece holds the construction and the source binding the layer list needs.
#pragma once

#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

class AVSource;

class RenderAVLayer : public RenderLayer {
public:
    // A layer of type kAVLayer in `comp`, drawing into the composition's target.
    explicit RenderAVLayer(RenderComp* comp);
    RenderAVLayer(const RenderAVLayer& other);
    ~RenderAVLayer() override;

    void setAVSource(AVSource* source) { mAVSource = source; }
    AVSource* avSource() const { return mAVSource; }

protected:
    AVSource* mAVSource = nullptr;  // not owned
};

}  // namespace Core
}  // namespace Quorvane
