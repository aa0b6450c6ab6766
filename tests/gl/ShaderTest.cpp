// GLSL program building, the uniform and attribute caches and the setters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "GLTestFixture.h"
#include "TempFolder.h"
#include "gl/GLProgramCache.h"
#include "gl/GLQuad.h"
#include "gl/GLShader.h"
#include "gl/GLShaderHandle.h"
#include "gl/ShaderFaults.h"

using namespace Quorvane::Core;
using qvtest::GLTestFixture;
using qvtest::Rgba;

namespace {

// Both attributes feed an output of the stage, so they stay active after linking and their
// locations can be queried.
const char kVertex[] =
    "attribute vec2 position;\n"
    "attribute vec4 extra;\n"
    "varying vec4 v;\n"
    "void main(){ v = extra; gl_Position = vec4(position, 0.0, 1.0); }";

// Uses every uniform so that none is optimised away.
const char kFragment[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "varying vec4 v;\n"
    "uniform float uf;\n"
    "uniform vec2 u2;\n"
    "uniform vec3 u3;\n"
    "uniform vec4 u4;\n"
    "uniform int ui;\n"
    "uniform ivec3 ui3;\n"
    "uniform float arr[3];\n"
    "uniform vec2 arr2[2];\n"
    "uniform sampler2D tex;\n"
    "uniform float unused;\n"
    "void main(){ gl_FragColor = v + vec4(uf, u2, 0.0) + vec4(u3, float(ui)) + u4\n"
    "  + vec4(vec3(ui3), arr[0] + arr[1] + arr[2]) + vec4(arr2[0], arr2[1])\n"
    "  + texture2D(tex, vec2(0.5)); }";

class ShaderTest : public GLTestFixture {
protected:
    // Only for state that holds a single integer, since glGetIntegerv writes as many values as the
    // queried state has.
    static GLint integer(GLenum what) {
        GLint value = 0;
        gl()->glGetIntegerv(what, &value);
        return value;
    }
    // Reads the value back from the GL program itself, so it shows what really arrived there. The
    // buffer has room for a mat4, the largest type read here, and n cuts it to the size of the
    // uniform. A failed query leaves the -99 fill in place, which then fails the comparison.
    static std::vector<float> uniformf(GLShader& shader, const char* name, int n) {
        std::vector<float> out(16, -99.0f);
        gl()->glGetUniformfv(shader.program(), shader.getUniformLocation(name), out.data());
        out.resize(n);
        return out;
    }
    // The integer counterpart of uniformf; four entries are enough up to an ivec4.
    static std::vector<int> uniformi(GLShader& shader, const char* name, int n) {
        std::vector<int> out(4, -99);
        gl()->glGetUniformiv(shader.program(), shader.getUniformLocation(name), out.data());
        out.resize(n);
        return out;
    }
};

// Compiling and linking happen inside useProgram, so the captured text holds the whole log of a
// build, or nothing of it when the program already exists.
std::string captureUse(GLShader& shader) {
    ::testing::internal::CaptureStdout();
    shader.useProgram();
    return ::testing::internal::GetCapturedStdout();
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Keeps the shader faults reported while it lives (the fixture fails on them).
class KeptFaults {
public:
    // Installs its own hook and remembers the earlier one, then drops the messages of a previous
    // instance. The list is shared by all instances, so a second one made while the first lives
    // would empty the list of the first.
    KeptFaults() : mHook(ShaderFaults::SetHook(&keep)) { sFaults.clear(); }
    ~KeptFaults() { ShaderFaults::SetHook(mHook); }
    const std::vector<std::string>& faults() const { return sFaults; }

private:
    // Static because the hook takes only a message and has no way to pass an object; that is also
    // why the list is static.
    static void keep(const std::string& message) { sFaults.push_back(message); }
    static std::vector<std::string> sFaults;
    ShaderFaults::Hook mHook;
};
std::vector<std::string> KeptFaults::sFaults;

TEST_F(ShaderTest, VertexSyntaxErrorIsAnErrorLeavesNoProgramAndIsRetried) {
    KeptFaults kept;
    // Many errors make a log far longer than the 511 characters kept.
    std::string broken = "void main(){\n";
    for (int i = 0; i < 60; ++i) broken += "  undefined_name_" + std::to_string(i) + " = 1.0;\n";
    broken += "}";
    GLShader shader(broken, kFragment);
    ShaderFaults::setOrigin(&shader, __FILE__);

    // The count runs on through the whole process, so only the difference across the build is
    // meaningful.
    const unsigned long before = ShaderFaults::count();
    std::string out = captureUse(shader);
    EXPECT_EQ(shader.program(), 0u);
    // A failed build must leave no program in use, or later draws would go on with whichever one
    // was current.
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(ShaderFaults::count(), before + 1);
    EXPECT_NE(out.find("[ERROR]"), std::string::npos) << out;
    // The first fault is on the text's second line, counted without the prelude.
    const size_t at = out.find("vertex text of ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find("tests/gl/ShaderTest.cpp, line 2:   undefined_name_0 = 1.0;\n", at), std::string::npos)
            << out;
    EXPECT_NE(out.find(":2("), std::string::npos) << out;
    // With the vertex stage broken the fragment stage is not reported, so one build gives exactly
    // one fault.
    EXPECT_EQ(out.find("fragment text"), std::string::npos);
    EXPECT_EQ(kept.faults().size(), 1u);

    // Setters do nothing without a program.
    shader.setUniform1f("uf", 1.0f);
    shader.setUniformTexture("tex", GL_TEXTURE_2D, 0, 3);
    // The texture setter has to give up before it selects a unit; had it gone on, unit 3 would now
    // be active.
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_EQ(shader.getUniformLocation("uf"), -1);
    EXPECT_EQ(shader.getAttributeLocation("position"), -1);
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));

    // The next use builds again from the start.
    EXPECT_EQ(count(captureUse(shader), "vertex text of"), 1);
    // New texts can be given to the same object after a failure, and the next use builds from
    // them.
    shader.setSource(kVertex, kFragment);
    out = captureUse(shader);
    EXPECT_NE(shader.program(), 0u) << out;
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), static_cast<GLint>(shader.program()));
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

// Empty on purpose: only its type name is used, as the class of the pass that draws.
struct Pass {};

// Each failure names who draws (the innermost effect name and pass class),
// the file of the texts and the line as written there; a generator's head
// in front of the text is not counted.
TEST_F(ShaderTest, FragmentAndLinkFaultsNameThePassTheFileAndTheLine) {
    const struct {
        const char* label;
        const char* effect;  // a ShaderUser name, or null
        const char* vertex;
        const char* fragment;
        int headLines;  // -1: no origin said
        std::vector<std::string> expected;
    } cases[] = {
        {"fragment", nullptr, kVertex, "void main(){\n  gl_FragColor = nothing;\n}", 0,
         {"Shader of Pass does not compile: fragment text of ", "tests/gl/ShaderTest.cpp, line 2:   gl_FragColor = nothing;"}},
        {"under a head", "effect \"VE_Test\"", kVertex,
         "precision mediump float;\nvarying vec4 v;\nvoid main(){\n  gl_FragColor = gamm;\n}", 2,
         {"Shader of effect \"VE_Test\" (Pass) does not compile: fragment text of ",
          "ShaderTest.cpp, line 2:   gl_FragColor = gamm;", ":2("}},
        // Both stages compile but the varying types disagree.
        {"without an origin", nullptr, kVertex, "void main(){\n  gl_FragColor = nothing;\n}", -1,
         {"Shader of Pass does not compile: fragment text, line 2:   gl_FragColor = nothing;"}},
        {"link", nullptr, "varying vec2 v;\nvoid main(){ v = vec2(1.0); gl_Position = vec4(0.0); }",
         "precision mediump float;\nvarying vec3 v;\nvoid main(){ gl_FragColor = vec4(v, 1.0); }", 0,
         {"Shader of Pass does not link: texts of ", "tests/gl/ShaderTest.cpp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        KeptFaults kept;
        // The users must be alive when useProgram runs, since the fault takes its names from those
        // in scope then. The effect is made after the pass and is destroyed before it, so the two
        // nest properly.
        ShaderUser pass(typeid(Pass));
        std::unique_ptr<ShaderUser> effect(c.effect ? new ShaderUser(c.effect) : nullptr);
        GLShader shader(c.vertex, c.fragment);
        // With -1 no origin is set, and the message then gives the line without a file name.
        if (c.headLines >= 0) ShaderFaults::setOrigin(&shader, __FILE__, c.headLines);
        const std::string out = captureUse(shader);
        EXPECT_EQ(shader.program(), 0u);
        ASSERT_EQ(kept.faults().size(), 1u) << out;
        for (const std::string& part : c.expected) {
            EXPECT_NE(kept.faults()[0].find(part), std::string::npos) << part << "\n" << kept.faults()[0];
            EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
        }
    }
    // Every user of the loop is gone by now, so nothing may be left as the current name.
    EXPECT_EQ(ShaderUser::current(), "");
}

// Neither text has a #version line or a default precision, so the qualifiers compile only if the
// text that GLShader puts in front allows them.
TEST_F(ShaderTest, PreludeLetsPrecisionQualifiedSourcesCompile) {
    GLShader shader("attribute highp vec2 position;\nvarying lowp vec4 c;\n"
                    "void main(){ c = vec4(1.0); gl_Position = vec4(position, 0.0, 1.0); }",
                    "varying lowp vec4 c;\nvoid main(){ gl_FragColor = c; }");
    std::string out = captureUse(shader);
    EXPECT_NE(shader.program(), 0u) << out;
}

TEST_F(ShaderTest, UniformSettersReachTheProgram) {
    GLShader shader(kVertex, kFragment);
    shader.setUniform1f("uf", 9.0f);  // no program yet: no effect
    shader.useProgram();
    ASSERT_NE(shader.program(), 0u);
    // GL sets uniforms to 0 when it links, so reading 0 shows that the earlier 9 was dropped, and
    // not stored and applied later.
    EXPECT_EQ(uniformf(shader, "uf", 1), (std::vector<float>{0.0f}));

    shader.setUniform1f("uf", 0.25f);
    shader.setUniform2f("u2", 1.0f, 2.0f);
    shader.setUniform3f("u3", 3.0f, 4.0f, 5.0f);
    shader.setUniform4f("u4", 6.0f, 7.0f, 8.0f, 9.0f);
    shader.setUniform1i("ui", 7);
    shader.setUniform3i("ui3", -1, 2, -3);
    const float arr[3] = {0.5f, 1.5f, 2.5f};
    shader.setUniform1fv("arr", arr, 3);
    const float arr2[4] = {1, 2, 3, 4};
    // The count is in array elements, not floats: the four floats are two vec2 values.
    shader.setUniform2fv("arr2", arr2, 2);
    shader.setUniform1f("unused", 1.0f);  // declared, dropped by the compiler: skipped silently

    EXPECT_EQ(uniformf(shader, "uf", 1), (std::vector<float>{0.25f}));
    EXPECT_EQ(uniformf(shader, "u2", 2), (std::vector<float>{1, 2}));
    EXPECT_EQ(uniformf(shader, "u3", 3), (std::vector<float>{3, 4, 5}));
    EXPECT_EQ(uniformf(shader, "u4", 4), (std::vector<float>{6, 7, 8, 9}));
    EXPECT_EQ(uniformi(shader, "ui", 1), (std::vector<int>{7}));
    EXPECT_EQ(uniformi(shader, "ui3", 3), (std::vector<int>{-1, 2, -3}));
    // Reading the last element shows that the whole array was sent. For arr2 element 1 is the
    // second pair, 3 and 4.
    EXPECT_EQ(uniformf(shader, "arr[2]", 1), (std::vector<float>{2.5f}));
    EXPECT_EQ(uniformf(shader, "arr2[1]", 2), (std::vector<float>{3, 4}));
    EXPECT_EQ(shader.getUniformLocation("unused"), -1);
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
}

std::vector<std::string> gReported;
void keepReport(const std::string& message) { gReported.push_back(message); }

// A name the sources do not declare is reported (the test fixture fails on it)
// each time a shader first sets it, and logged once per program text; declared
// names the compiler dropped, in lists and arrays too, are not.
TEST_F(ShaderTest, UndeclaredUniformIsReportedAndLoggedOncePerProgram) {
    gReported.clear();
    // Puts the previous hook back when the test ends, also when an ASSERT leaves it early. The
    // initialiser installs keepReport and stores the hook it replaced.
    struct Restore {
        GLShader::UnknownUniformHook hook;
        ~Restore() { GLShader::SetUnknownUniformHook(hook); }
    } restore{GLShader::SetUnknownUniformHook(&keepReport)};
    // One statement with a precision qualifier, two names and an array size, none of them used by
    // main. The list of declared names has to pick out both ab and cd from it, or setting them
    // would be reported as a mistake.
    const std::string fragment = std::string(kFragment) + "\nuniform lowp vec2 ab, cd[2];\n";
    // Both shaders have the same texts, which separates what happens once per shader from what
    // happens once per program text.
    GLShader first(kVertex, fragment), second(kVertex, fragment);
    ::testing::internal::CaptureStdout();
    for (GLShader* shader : {&first, &second}) {
        shader->useProgram();
        shader->setUniform1f("blurRadus", 1.0f);
        // Setting the same wrong name again must add nothing, neither a report nor a line in the
        // log.
        shader->setUniform1f("blurRadus", 2.0f);
        shader->setUniform1f("unused", 1.0f);
        shader->setUniform2f("ab", 1.0f, 2.0f);
        shader->setUniform2f("cd[1]", 1.0f, 2.0f);
    }
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(log, "uniform \"blurRadus\" is not in program"), 1) << log;
    // Counting the phrase without a name proves that no other uniform was logged either.
    EXPECT_EQ(count(log, "is not in program"), 1) << log;
    // The wrong name is set four times, twice on each of the two shaders: that makes two reports,
    // one per shader, but a single log line for the text they share.
    ASSERT_EQ(gReported.size(), 2u);
    for (const std::string& message : gReported) {
        EXPECT_NE(message.find("uniform \"blurRadus\" is not in program "), std::string::npos) << message;
        EXPECT_NE(message.find("its uniforms: uf, u2, u3, u4, ui, ui3, arr, arr2, tex, unused, ab, cd"),
                  std::string::npos)
            << message;
    }
}

TEST_F(ShaderTest, ValueTypeSettersUploadTheirComponents) {
    GLShader shader(kVertex, kFragment);
    shader.useProgram();
    shader.setUniform2f("u2", Vec2(1.5f, -2.0f));
    shader.setUniform3f("u3", Vec3(3.0f, 4.0f, 5.0f));
    shader.setUniform4f("u4", Vec4(6.0f, 7.0f, 8.0f, 9.0f));
    EXPECT_EQ(uniformf(shader, "u2", 2), (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ(uniformf(shader, "u3", 3), (std::vector<float>{3, 4, 5}));
    EXPECT_EQ(uniformf(shader, "u4", 4), (std::vector<float>{6, 7, 8, 9}));
    // A Color goes up as red, green, blue and alpha in that order, with its values unscaled.
    shader.setUniform4f("u4", Color(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(uniformf(shader, "u4", 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
}

TEST_F(ShaderTest, MatricesAreUploadedColumnMajor) {
    GLShader shader("uniform mat4 m4[2];\nuniform mat3 m3[2];\n"
                    "void main(){ gl_Position = m4[0] * m4[1] * vec4(m3[0] * m3[1] * vec3(1.0), 1.0); }",
                    "void main(){ gl_FragColor = vec4(1.0); }");
    shader.useProgram();
    ASSERT_NE(shader.program(), 0u);

    float values[32];
    // Every entry is different, so a swap of rows and columns would show: a transposed matrix
    // would have 4 in its second place instead of 1.
    for (int i = 0; i < 32; ++i) values[i] = static_cast<float>(i);
    Mat4 matrices[2] = {Mat4(values, true), Mat4(values + 16, true)};
    shader.setUniformMatrix4f("m4", matrices, 2);
    std::vector<float> want(values, values + 16);
    EXPECT_EQ(uniformf(shader, "m4[0]", 16), want);
    EXPECT_EQ(uniformf(shader, "m4[1]", 16), std::vector<float>(values + 16, values + 32));

    // The form for a single matrix writes to the first element, because the bare name of an array
    // stands for its element 0.
    shader.setUniformMatrix4f("m4", Mat4(true));
    EXPECT_EQ(uniformf(shader, "m4[0]", 16),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

    // Canvas order a..f: x' = a x + c y + e, y' = b x + d y + f.
    Affine affines[2] = {Affine(), Affine(2, 3, 4, 5, 6, 7)};
    // The six values become three columns, each filled up to three entries. Affine(2, 3, 4, 5, 6,
    // 7) means x' = 2x + 4y + 6 and y' = 3x + 5y + 7, so the columns are (2, 3, 0), (4, 5, 0) and
    // (6, 7, 1).
    shader.setUniformMatrix3f("m3", affines, 2);
    EXPECT_EQ(uniformf(shader, "m3[0]", 9), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(uniformf(shader, "m3[1]", 9), (std::vector<float>{2, 3, 0, 4, 5, 0, 6, 7, 1}));
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ShaderTest, SetUniformTextureLeavesTheUnitActiveWithTheTextureBound) {
    GLShader shader(kVertex, kFragment);
    shader.useProgram();
    std::vector<uint8_t> pixel{1, 2, 3, 4};
    unsigned texture = createTexture(pixel, 1, 1);
    shader.setUniformTexture("tex", GL_TEXTURE_2D, texture, 2);
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0 + 2);
    // The binding query answers for the active unit, so it finds the texture only because unit 2
    // was left active.
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture));
    // A sampler uniform holds the index of the unit, not the name of the texture and not
    // GL_TEXTURE0 + 2.
    EXPECT_EQ(uniformi(shader, "tex", 1), (std::vector<int>{2}));
}

TEST_F(ShaderTest, AttributeBindingsKeepTheFirstLocationAndApplyAtLink) {
    GLShader shader(kVertex, kFragment);
    shader.addAttributeBinding("position", 3);
    shader.addAttributeBinding("extra", 5);
    // A second binding for the same name is ignored: position stays at 3, as checked after the
    // link.
    shader.addAttributeBinding("position", 1);
    // GL reads attribute bindings only when it links, so they all have to be added before the
    // first use.
    shader.useProgram();
    ASSERT_NE(shader.program(), 0u);
    EXPECT_EQ(gl()->glGetAttribLocation(shader.program(), "position"), 3);
    EXPECT_EQ(gl()->glGetAttribLocation(shader.program(), "extra"), 5);
    EXPECT_EQ(shader.getAttributeLocation("extra"), 5);
    EXPECT_EQ(shader.getAttributeLocation("nothing"), -1);

    // Setters by name enable the array with the size of the setter.
    gl()->glBindBuffer(GL_ARRAY_BUFFER, 0);
    // With buffer 0 bound, the pointer is taken as client memory; with a real buffer it would be
    // read as an offset. The eight floats make two vertices of four.
    static const float data[8] = {};
    // The stride is in bytes: four floats of 4 bytes are 16. The component count of 4 comes from
    // the setter itself.
    shader.setAttribute4fv("extra", data, 16);
    GLint enabled = 0, size = 0, stride = 0;
    gl()->glGetVertexAttribiv(5, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    gl()->glGetVertexAttribiv(5, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    gl()->glGetVertexAttribiv(5, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    EXPECT_EQ(enabled, GL_TRUE);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(stride, 16);
    shader.disableVertexAttributeArray("extra");
    gl()->glGetVertexAttribiv(5, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, GL_FALSE);
}

TEST_F(ShaderTest, DestructorUnbindsTheCurrentProgram) {
    // Kept outside the block so that the program can still be asked about after its shader is
    // gone.
    unsigned program = 0;
    {
        GLShader shader(kVertex, kFragment);
        shader.useProgram();
        program = shader.program();
        ASSERT_NE(program, 0u);
    }
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
    // GL puts off deleting a program that is in use, so the name disappears only because the
    // destructor unbinds it as well.
    EXPECT_FALSE(gl()->glIsProgram(program));
}

// A fragment stage whose colour comes from two uniforms, for the sharing tests.
const char kTintFragment[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "varying vec2 textureCoords;\n"
    "uniform vec4 tint;\n"
    "uniform float weights[2];\n"
    "void main(){ gl_FragColor = tint * (weights[0] + weights[1]); }";

// Returns a new shader that the caller owns. Nothing is built until useProgram, so its bindings
// can still differ from those of another shader made from the same texts.
GLShader* tintShader() {
    GLShader* shader = new GLShader(kFlipQuadVertexShader, kTintFragment);
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding("inCoords", 1);
    return shader;
}

TEST_F(ShaderTest, SameTextsAndBindingsShareOneProgram) {
    std::unique_ptr<GLShader> a(tintShader()), b(tintShader());
    GLShader otherBindings(kFlipQuadVertexShader, kTintFragment);
    otherBindings.addAttributeBinding("position", 2);
    otherBindings.addAttributeBinding("inCoords", 3);
    // A newline at the end changes nothing in the drawing but makes the text a different one,
    // which is enough to get a program of its own.
    GLShader otherText(kFlipQuadVertexShader, std::string(kTintFragment) + "\n");
    // All four are used first, because program() is 0 until the first build and the comparisons
    // would mean nothing.
    for (GLShader* s : {a.get(), b.get(), &otherBindings, &otherText}) s->useProgram();
    ASSERT_NE(a->program(), 0u);
    EXPECT_EQ(a->program(), b->program());
    EXPECT_NE(a->program(), otherBindings.program());
    EXPECT_NE(a->program(), otherText.program());
    // This is why bindings count as well as texts: a shared program would have position at 0, and
    // vertex data sent to location 2 would miss it.
    EXPECT_EQ(gl()->glGetAttribLocation(otherBindings.program(), "position"), 2);
}

// Uniform values belong to the GL program, so in a shared program the last setter would win. Each
// shader must therefore bring its own values back when it is used, and the draws below alternate
// between shaders to prove it.
TEST_F(ShaderTest, SharingShadersEachDrawWithOnlyTheirOwnUniforms) {
    std::unique_ptr<GLShader> red(tintShader()), green(tintShader()), untouched(tintShader());
    GLQuad quad;
    quad.upload(kFullTargetQuad);
    const float one[2] = {0.5f, 0.5f};
    const float half[2] = {0.25f, 0.25f};
    // Sets only flip, so the colour drawn has to come from the values the shader was given
    // earlier.
    auto drawWith = [&](GLShader& shader) {
        shader.useProgram();
        shader.setUniform1f("flip", 1.0f);
        quad.draw(shader, GL_TRIANGLE_FAN);
        return pixelAt(5, 5);
    };

    red->useProgram();
    red->setUniform4f("tint", 1.0f, 0.0f, 0.0f, 1.0f);
    red->setUniform1fv("weights", one, 2);
    green->useProgram();
    // Red has already written its tint to the shared program, yet green must start from zeros when
    // it is first used.
    EXPECT_EQ(uniformf(*green, "tint", 4), (std::vector<float>{0, 0, 0, 0}));
    green->setUniform4f("tint", 0.0f, 1.0f, 0.0f, 1.0f);
    green->setUniform1fv("weights", half, 2);

    EXPECT_TRUE(near(drawWith(*red), Rgba{255, 0, 0, 255}, 0));
    // The weights add up to 0.5 and 0.5 * 255 is 127.5, which may round either way; hence the
    // tolerance of 1.
    EXPECT_TRUE(near(drawWith(*green), Rgba{0, 128, 0, 128}, 1));
    // Never set: the defaults of an unshared program, whatever the others set.
    EXPECT_TRUE(near(drawWith(*untouched), Rgba{0, 0, 0, 0}, 0));
    // Red is drawn again after the shader without values, so the zeros that one needed must have
    // been replaced by red's own.
    EXPECT_TRUE(near(drawWith(*red), Rgba{255, 0, 0, 255}, 0));
    // Confirms that the draws above went through one program; with separate programs they would
    // prove nothing about sharing.
    EXPECT_EQ(red->program(), untouched->program());
}

TEST_F(ShaderTest, ASharedProgramLivesUntilItsLastShaderIsGone) {
    std::unique_ptr<GLShader> a(tintShader()), b(tintShader());
    a->useProgram();
    b->useProgram();
    const unsigned program = a->program();
    // The first shader to go may neither delete nor unbind the program, since the other still uses
    // it.
    a.reset();
    EXPECT_TRUE(gl()->glIsProgram(program));
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), static_cast<GLint>(program));
    // With the last user gone, the program is unbound and deleted.
    b.reset();
    EXPECT_FALSE(gl()->glIsProgram(program));
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);

    // A new shader links afresh.
    std::unique_ptr<GLShader> c(tintShader());
    c->useProgram();
    EXPECT_NE(c->program(), 0u);
    EXPECT_TRUE(gl()->glIsProgram(c->program()));
}

// A copied handle holds a new shader of the same texts and bindings: it joins
// the linked program (even when the source's was built with other bindings
// looked up since), keeps its own uniform values, and outlives its source.
TEST_F(ShaderTest, CopiedHandlesShareTheProgramWithTheirOwnUniforms) {
    GLQuad quad;
    quad.upload(kFullTargetQuad);
    const float weights[2] = {1.0f, 0.0f};
    // With a null tint only flip is set, so the pixel shows the values the shader already held.
    // The weights add up to 1, so a given tint is drawn unchanged.
    auto drawWith = [&](GLShader& shader, const Rgba* tint) {
        shader.useProgram();
        shader.setUniform1f("flip", 1.0f);
        if (tint) {
            shader.setUniform4f("tint", tint->at(0) / 255.0f, tint->at(1) / 255.0f, tint->at(2) / 255.0f, 1.0f);
            shader.setUniform1fv("weights", weights, 2);
        }
        quad.draw(shader, GL_TRIANGLE_FAN);
        return pixelAt(5, 5);
    };
    const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255};

    GLShaderHandle empty;
    // Copying an empty handle must give another empty one and not try to copy a shader that is not
    // there.
    GLShaderHandle emptyCopy(empty);
    EXPECT_FALSE(emptyCopy);

    std::unique_ptr<GLShaderHandle> source(new GLShaderHandle(tintShader()));
    // Made while the source has no program yet, so it can join the shared one only at its own
    // first use, further down.
    const GLShaderHandle before(*source);  // copied before the first build
    EXPECT_TRUE(near(drawWith(**source, &red), red, 0));
    EXPECT_NE((*source)->getAttributeLocation("position"), -1);
    GLShaderHandle after(*source);
    // The copy has to be a separate shader object, or the check that it is not yet built would be
    // asking the source.
    ASSERT_NE(after.get(), source->get());
    EXPECT_EQ(after->program(), 0u) << "not built until used";
    EXPECT_TRUE(near(drawWith(*after, &green), green, 0));
    EXPECT_EQ(after->program(), (*source)->program()) << "one linked program";
    // Drawn after the copy has put green into the shared program, so red appears only if the
    // source restores its own values.
    EXPECT_TRUE(near(drawWith(**source, nullptr), red, 0)) << "the source keeps its own values";
    EXPECT_TRUE(near(drawWith(*before, nullptr), Rgba{0, 0, 0, 0}, 0)) << "a copy starts without values";
    EXPECT_EQ(before->program(), after->program());

    // Only the requested bindings go into the copy, not the locations looked up.
    GLShaderHandle partly(kVertex, kFragment);
    partly->addAttributeBinding("position", 0);
    partly->useProgram();
    // The lookup makes the shader remember where the linker put extra. If that were handed on as a
    // requested binding, the copy would ask for different bindings from its source and get a
    // second program.
    ASSERT_NE(partly->getAttributeLocation("extra"), -1);
    GLShaderHandle partlyCopy(partly);
    partlyCopy->useProgram();
    EXPECT_EQ(partlyCopy->program(), partly->program());

    GLShaderHandle assigned;
    // Assignment also makes a separate shader: drawing red with it leaves the green of its source
    // alone, as the last draw shows.
    assigned = after;
    EXPECT_TRUE(near(drawWith(*assigned, &red), red, 0));
    // Other handles still use the program, so it must outlast the one that built it.
    source.reset();
    EXPECT_TRUE(gl()->glIsProgram(after->program()));
    EXPECT_TRUE(near(drawWith(*after, nullptr), green, 0));
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ShaderTest, AShaderOutlivingItsContextDoesNotLendItsProgramToTheNextContext) {
    std::unique_ptr<GLShader> old(tintShader());
    old->useProgram();
    ASSERT_NE(old->program(), 0u);
    // Ends the context while the old shader still holds a program made in it. The fixture's member
    // then takes the new context.
    GLContextDoneUse(mContext);
    mContext = qvtest::makeCurrentContext(kWidth, kHeight);
    ASSERT_NE(mContext, nullptr);

    // Has the same texts and bindings as the old shader, so a lookup that ignored the context
    // would hand it a program that does not exist here.
    std::unique_ptr<GLShader> fresh(tintShader());
    fresh->useProgram();
    ASSERT_NE(fresh->program(), 0u);
    GLQuad quad;
    quad.upload(kFullTargetQuad);
    fresh->setUniform1f("flip", 1.0f);
    fresh->setUniform4f("tint", 0.0f, 0.0f, 1.0f, 1.0f);
    const float weights[2] = {1.0f, 0.0f};
    fresh->setUniform1fv("weights", weights, 2);
    quad.draw(*fresh, GL_TRIANGLE_FAN);
    EXPECT_TRUE(near(pixelAt(3, 3), Rgba{0, 0, 255, 255}, 0));
    old.reset();  // its program went with its context: nothing to delete here
    // A new context may give out the same program number again, so the destructor of the old
    // shader could have deleted the new program by mistake.
    EXPECT_TRUE(gl()->glIsProgram(fresh->program()));
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
}

// A linked program is kept on disk and later linked from its binary, drawing
// the same; a kept file that is damaged, or made for other texts, is passed
// over and the program compiled (and kept anew).
TEST_F(ShaderTest, ProgramsAreLinkedFromTheirKeptBinaries) {
    qvtest::TempFolder cache("programs");
    GLProgramCache::setFolder(cache.path());
    GLQuad quad;
    quad.upload(kFullTargetQuad);
    // The shader is destroyed at the end of each call and its program goes with it. The next call
    // therefore cannot share a live program and has to load the kept file or compile.
    auto drawTint = [&]() {
        std::unique_ptr<GLShader> shader(tintShader());
        shader->useProgram();
        shader->setUniform1f("flip", 1.0f);
        shader->setUniform4f("tint", 0.0f, 1.0f, 0.0f, 1.0f);
        const float weights[2] = {0.5f, 0.5f};
        shader->setUniform1fv("weights", weights, 2);
        quad.draw(*shader, GL_TRIANGLE_FAN);
        return pixelAt(3, 3);
    };
    // Gives an empty name unless the folder holds exactly one file, so a program kept a second
    // time under another name would be noticed as well.
    auto keptFile = [&]() {
        const std::vector<std::string> names = cache.entries();
        return names.size() == 1 ? cache.file(names[0]) : std::string();
    };
    // The whole file is read before it is opened again for writing, since opening with trunc
    // empties it. Binary mode keeps the bytes as they are.
    auto rewrite = [&](const std::function<void(std::string&)>& change) {
        std::ifstream in(keptFile(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        change(bytes);
        std::ofstream(keptFile(), std::ios::binary | std::ios::trunc) << bytes;
    };
    const Rgba green{0, 255, 0, 255};

    // The counter runs on through the process, so the checks compare with its value at this point:
    // no change after the first draw, which compiles, and one more after the second, which loads.
    const int loaded = GLProgramCache::loadedPrograms();
    EXPECT_TRUE(near(drawTint(), green, 0));
    ASSERT_FALSE(keptFile().empty()) << "the linked program was not kept";
    EXPECT_EQ(GLProgramCache::loadedPrograms(), loaded);
    EXPECT_TRUE(near(drawTint(), green, 0));
    EXPECT_EQ(GLProgramCache::loadedPrograms(), loaded + 1);

    const struct {
        const char* label;
        // Changes the bytes of a good file in place. XOR with a value that is not zero alters each
        // of the last 64 bytes, so the damage is certain. The texts are stored in the file too,
        // which is why "tint" can be found there; changing a letter makes them differ from those
        // of the shader.
        std::function<void(std::string&)> change;
    } passedOver[] = {
        {"binary damaged", [](std::string& b) { for (size_t i = b.size() - 64; i < b.size(); ++i) b[i] ^= 0x5a; }},
        {"binary cut short", [](std::string& b) { b.resize(b.size() - 10); }},
        {"made for other texts", [](std::string& b) { b[b.find("tint")] = 'T'; }},
        {"not a kept program", [](std::string& b) { b = "hello"; }},
    };
    for (const auto& c : passedOver) {
        // Each round needs an intact file to spoil, and gets it because the round before ended
        // with the program kept anew.
        rewrite(c.change);
        const int before = GLProgramCache::loadedPrograms();
        ::testing::internal::CaptureStdout();
        const Rgba drawn = drawTint();
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(near(drawn, green, 0)) << c.label;
        // An unchanged counter shows that the file was passed over; the right colour alone could
        // also come from a binary that was loaded.
        EXPECT_EQ(GLProgramCache::loadedPrograms(), before) << c.label;
        // Leaving out the first letter matches both "Error" and "error".
        EXPECT_EQ(log.find("rror"), std::string::npos) << c.label << "\n" << log;
        // A binary that the driver refuses must not leave a GL error behind for later code to
        // find.
        EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR)) << c.label;
        // Kept anew: the next build loads it.
        EXPECT_TRUE(near(drawTint(), green, 0)) << c.label;
        EXPECT_EQ(GLProgramCache::loadedPrograms(), before + 1) << c.label;
    }
    GLProgramCache::setFolder("");

    // Off with Mesa's own cache.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    // The variable is looked at when folder() is called, so setting it takes effect at once and
    // removing it brings a folder back.
    EXPECT_EQ(GLProgramCache::folder(), "");
    // The environment belongs to the whole process, so the variable must not stay set for tests
    // that run later.
    unsetenv("MESA_SHADER_CACHE_DISABLE");
    EXPECT_NE(GLProgramCache::folder(), "");
}

}  // namespace
