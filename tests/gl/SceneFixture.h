// Scene tests: template folders written at test time, loaded into a render
// context that draws on the test's GL context, with pixel probes of the
// finished frame (read back top row first, so (x, y) are composition pixels).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GLTestFixture.h"
#include "Picture.h"
#include "TemplateFixture.h"
#include "project/Config.h"
#include "project/RenderSettings.h"
#include "replace/RenderContext.h"

namespace qvtest {

class SceneTest : public GLTestFixture {
protected:
    using Context = Quorvane::Core::RenderContext;
    using Config = Quorvane::Core::Config;

    // PNG file bytes of a w x h picture; color(x, y) with y = 0 the top row.
    static std::string pngBytes(int w, int h, const std::function<Rgba(int, int)>& color) {
        return Picture::of(w, h, color).png();
    }

    static std::string solidPng(int w, int h, Rgba color) { return Picture::solid(w, h, color).png(); }

    // Writes config.json and loads the folder.
    static std::unique_ptr<Config> load(TemplateFolder& folder, const std::string& json) {
        if (!folder.writeConfig(json)) return nullptr;
        return std::unique_ptr<Config>(new Config(folder.path()));
    }

    // The frame of the context at its current time, drawn.
    static void drawFrame(Context& context) { context.draw(Quorvane::Core::GLTexture()); }

    // The finished frame's pixel at composition pixel (x, y).
    ::testing::AssertionResult probe(Context& context, int x, int y, Rgba want, int tolerance = 1) {
        context.beginReadContent();
        ::testing::AssertionResult result =
            pixelNear(x, y, want, tolerance, context.width(true), context.height(true));
        context.endReadContent();
        return result;
    }

    // The whole finished frame, rows as read back.
    static std::vector<uint8_t> frame(Context& context) {
        context.beginReadContent();
        std::vector<uint8_t> out = readPixels(0, 0, context.width(true), context.height(true));
        context.endReadContent();
        return out;
    }
};

}  // namespace qvtest
