// A render whose effect has a shader that does not compile fails by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RenderTaskSupport.h"
#include "TemplateFixture.h"
#include "effects/ColorEffectBase.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace {

// The gamma effect's body with a typo on its third line.
const char kTypoShader[] =
    "uniform float gamma;\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords) * gamm;\n"
    "    gl_FragColor = c;\n"
    "}\n";

// Hands the faulty text to the colour effect base as its shader, so the fault shows only when the
// render first builds it. The class name matters: the expected message holds it next to the match
// name.
class TypoEffect : public ColorEffectBase {
public:
    explicit TypoEffect(RenderLayer* layer) : ColorEffectBase(layer, kTypoShader, RowKind::kScalar, {1.0f}) {}
    TypoEffect(const TypoEffect& other) = default;
    std::string matchName() const override { return "VE_Test_Typo"; }

protected:
    void setEffectUniforms(GLShader& shader, GLTexture) override { shader.setUniform1f("gamma", 1.0f); }
};

void* createTypo(RenderLayer* layer) { return new TypoEffect(layer); }
// The copy constructor brings over the state of the source effect; setParent then ties the copy to
// the layer it was made for.
void* cloneTypo(RenderEffect* effect, RenderLayer* layer) {
    auto* copy = new TypoEffect(*static_cast<TypoEffect*>(effect));
    copy->setParent(layer);
    return copy;
}

// Lives at file level because the hook is a plain function that carries no state, so the test
// empties it before it installs keep.
std::vector<std::string> gFaults;
void keep(const std::string& message) { gFaults.push_back(message); }

TEST(ShaderFaultRender, AnEffectShaderThatDoesNotCompileFailsTheRenderByName) {
    RenderEffectManager::registerEffect("VE_Test_Typo", &createTypo, &cloneTypo);
    gFaults.clear();
    // SetHook returns the hook it replaces, which is kept here to be put back after the render.
    const ShaderFaults::Hook hook = ShaderFaults::SetHook(&keep);
    qvtest::TemplateFolder folder;
    // The template has one red 64x48 layer, and its effects list is replaced by the one faulty
    // effect, looked up under the name registered above.
    const std::string config =
            qvtest::withJsonValue(qvtest::solidTemplate(64, 48, 20, {{"red", "#FF0000", 64, 48}}),
                                  "/comps/0/layers/0/effects", R"([{"name": "VE_Test_Typo", "data": 1}])");
    ASSERT_TRUE(folder.writeConfig(config));
    const std::string output = folder.file("out.mp4");
    const qvtest::RenderOutcome r = qvtest::renderLogged([&](RenderDelegate* delegate) {
        auto* task = new RenderTask(folder.path().c_str(), output.c_str(), delegate);
        task->setUseHardwareEncoder(false);
        return task;
    });
    // The old hook returns before the outcome is checked, so a failed assertion below cannot leave
    // keep installed.
    ShaderFaults::SetHook(hook);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kTaskShaderFailed) << r.log;
    // The effect, the file that wrote the text and its line as written there.
    const std::string named = "Shader of effect \"VE_Test_Typo\" (TypoEffect) does not compile: fragment text of ";
    const size_t at = r.log.find(named);
    // This has to stop the test: the position is used in the search and the subtraction that
    // follow.
    ASSERT_NE(at, std::string::npos) << r.log;
    // Searches back for the start of the log line that holds the message; npos means it is the
    // first line, which starts at 0. The piece in front of the message must contain the level,
    // which proves that this very fault was logged as an error.
    const size_t lineStart = r.log.rfind('\n', at);
    EXPECT_NE(r.log.substr(lineStart == std::string::npos ? 0 : lineStart, at - lineStart).find("[ERROR]"),
              std::string::npos)
            << r.log;
    EXPECT_NE(r.log.find("ShaderFaultRenderTest.cpp, line 3:     vec4 c = texture2D(texture, textureCoords) * gamm;"),
              std::string::npos)
            << r.log;
    EXPECT_NE(r.log.find("The render fails: a shader of the engine did not build"), std::string::npos) << r.log;
    ASSERT_FALSE(gFaults.empty());
    EXPECT_NE(gFaults[0].find(":3("), std::string::npos) << gFaults[0];
    // The drawing stopped at the frame of the fault and left no video.
    EXPECT_LT(r.frameUpdates, 20) << r.log;
    // access returns 0 when the file exists, so any other result means that no output was left
    // behind.
    EXPECT_NE(access(output.c_str(), F_OK), 0);
}

}  // namespace
