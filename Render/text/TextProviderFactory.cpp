/*
 * Picks the provider class anew on each call, so the three overloads differ just in where the text
 * comes from: a path, parsed JSON or a builder. Both classes get the same arguments.
 */
#include "text/TextProviderFactory.h"

#include "gl/Driver.h"
#include "text/TextSourceProvider.h"
#include "text/TextSourceProvider2.h"

namespace Quorvane {
namespace Core {

bool TextProviderFactory::needsPerVertexProvider() {
    OpenGLSuite* gl = Driver::GL();
    // With no GL table there is nothing to test, so the answer is false and the instanced provider
    // is made. The choice is fixed at creation, so call the factory where the GL table is already
    // there if missing entry points are to count.
    if (!gl) return false;
    return !gl->glGenVertexArrays || !gl->glBindVertexArray || !gl->glDeleteVertexArrays ||
           !gl->glVertexAttribDivisor || !gl->glDrawArraysInstanced;
}

TextSourceProvider* TextProviderFactory::createTextProvider(const std::string& path, RenderManager* manager,
                                                            bool embeddedAnimation) {
    if (needsPerVertexProvider()) return new TextSourceProvider2(path, manager, embeddedAnimation);
    return new TextSourceProvider(path, manager, embeddedAnimation);
}

TextSourceProvider* TextProviderFactory::createTextProvider(const rapidjson::Value& json, RenderManager* manager,
                                                            bool embeddedAnimation) {
    if (needsPerVertexProvider()) return new TextSourceProvider2(json, manager, embeddedAnimation);
    return new TextSourceProvider(json, manager, embeddedAnimation);
}

TextSourceProvider* TextProviderFactory::createTextProvider(TextBuilder* builder, RenderManager* manager,
                                                            bool embeddedAnimation) {
    if (needsPerVertexProvider()) return new TextSourceProvider2(builder, manager, embeddedAnimation);
    return new TextSourceProvider(builder, manager, embeddedAnimation);
}

}  // namespace Core
}  // namespace Quorvane
