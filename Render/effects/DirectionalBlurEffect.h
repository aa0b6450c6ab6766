// "ADBE Motion Blur": a blur along one direction, half the length to either
// side of each pixel. Rows of "data": [direction in degrees, length in
// composition pixels]. The blur grows the layer by its length on every side,
// so it fades out past the layer's own edges instead of being cut there.
// Colour is averaged weighted by alpha; between texels the input is
// interpolated premultiplied, so a clear neighbour does not darken it. Up to
// 48 pixels of length every sample is a tap of one pass; longer blurs sum a
// box of half the length by one pass (up to 32 samples) or a chain of short
// passes, and finish with one pass that reads that box at a few places.
#pragma once

#include <string>
#include <vector>

#include "effects/BlurToolkit.h"
#include "foundation/BakedTrack.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class DirectionalBlurEffect : public RenderEffect {
public:
    explicit DirectionalBlurEffect(RenderLayer* layer);
    // Copies the rows; the copy makes its own program and targets.
    DirectionalBlurEffect(const DirectionalBlurEffect& other) = default;
    ~DirectionalBlurEffect() override;

    std::string matchName() const override { return "ADBE Motion Blur"; }

    // Picks the row, grows the layer's extended size, then sizes the target.
    void prepareForFrame(long long frame) override;
    bool willExtendLayerSize(LayerSizeExtendData& data, long long frame) override;
    void drawSelf(GLTexture input, long long frame) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override { return mRows.values.size() > 1; }
    void unprepare() override;

    // Longest blur, in pixels, whose samples are all taps of one pass.
    static constexpr int kDirectLength = 48;

private:
    struct Row {
        float direction;
        float length;
    };
    // The frame's blur in target pixels.
    struct Line {
        Vec2i in;      // the incoming picture's size
        Vec2i out;     // the target's
        Vec2 origin;   // where the incoming picture sits in the target
        float length = 0.0f;
        long long samples = 0;  // whole pixels of length
        float dx = 0.0f, dy = 0.0f;  // the direction, rows bottom first
        TapProgram::Options source;  // reads of the incoming picture
        BlurBox content;             // the incoming picture in the target
        int reach = 0;               // pixels the blur reaches beyond it
    };

    // False when there is nothing to draw.
    bool planLine(Line& line) const;
    // Every sample a tap of one pass.
    void drawDirect(GLTexture input, const Line& line);
    // The box part as a chain of passes, then the tent and the pixel itself.
    void drawChained(GLTexture input, const Line& line);
    // The box of `half` pixels along the line; its premultiplied texture.
    GLTexture drawBoxChain(GLTexture input, const Line& line, float half, GLFrameBufferManager* frameBuffers);

    TapProgram mProgram;
    BlurTargets mTargets;
    float mDirection = 0.0f;
    float mLength = 0.0f;
    BakedTrack<Row> mRows{BakedTrack<Row>::Rule::kFromZero};
    bool mSizeRefusedLogged = false;
};

}  // namespace Core
}  // namespace Quorvane
