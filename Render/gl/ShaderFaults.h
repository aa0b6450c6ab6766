// Shaders of the engine that do not build. A compile or link failure is a
// fault of the engine, never of a template: each is logged as an ERROR that
// names who draws with the shader (the pass or effect), the file that made
// its texts and the failing line as written there, and counted, so that a
// render can fail by name.
#pragma once

#include <string>
#include <typeinfo>

namespace Quorvane {
namespace Core {

// Who draws on this thread while it lives: shaders built meanwhile are
// blamed on the innermost scope of a name and the innermost pass class.
class ShaderUser {
public:
    // A pass, named by its class when a shader of it fails.
    explicit ShaderUser(const std::type_info& pass);
    // A name for the log, e.g. an effect's match name.
    explicit ShaderUser(std::string name);
    ~ShaderUser();
    ShaderUser(const ShaderUser&) = delete;
    ShaderUser& operator=(const ShaderUser&) = delete;

    // "effect \"VE_Gamma\" (GammaEffect)", "GammaEffect", or "" outside every scope.
    static std::string current();
};

class GLShader;

class ShaderFaults {
public:
    // Where a shader's texts come from: the file that wrote them (null:
    // not said) and, for a generator's text, how many lines it put in front
    // of the fragment text that file wrote.
    struct Origin {
        const char* file = nullptr;
        int fragmentHeadLines = 0;
    };
    // Said by whoever makes the shader, kept until the shader is destroyed;
    // a copy of the shader has the same.
    static void setOrigin(const GLShader* shader, const char* file, int fragmentHeadLines = 0);
    static Origin originOf(const GLShader* shader);
    static void copyOrigin(const GLShader* from, const GLShader* to);
    static void forgetOrigin(const GLShader* shader);

    // Logs one failed compile ("vertex" or "fragment" stage) or link (stage
    // null) and counts it. origin: the file that made the texts; text: the
    // stage's text as the caller wrote it (without the prelude); headLines:
    // lines in front of the text that its origin did not write; preludeLines:
    // lines the compiler saw before the text.
    static void report(const char* stage, const char* origin, const std::string& text, int headLines,
                       int preludeLines, const std::string& infoLog);

    // Failed builds in this process so far, and the first line of the last one's message.
    static unsigned long count();
    static std::string last();

    // Called with each message after it is logged; tests turn it into a
    // failure. Returns the hook there was.
    using Hook = void (*)(const std::string& message);
    static Hook SetHook(Hook hook);

    // `log` with the line of each "N:LINE(" or "N:LINE:" position lowered by
    // `lines`; `*first` (when given) takes the first lowered line, 0 for none.
    static std::string shiftLines(const std::string& log, int lines, int* first = nullptr);
    // The path of `file` from its "Render/" folder on (the whole path without one).
    static std::string shortPath(const char* file);
};

}  // namespace Core
}  // namespace Quorvane
