// Entry point through which footage sources create text providers: the
// instanced provider, or the per-vertex one on a GL without the entry points
// for vertex array objects, attribute divisors and instanced draws.
#pragma once

#include <string>

#include <rapidjson/document.h>

namespace Quorvane {
namespace Core {

class RenderManager;
class TextBuilder;
class TextSourceProvider;

// The caller owns the providers made here.
class TextProviderFactory {
public:
    static TextSourceProvider* createTextProvider(const std::string& path, RenderManager* manager,
                                                  bool embeddedAnimation);
    static TextSourceProvider* createTextProvider(const rapidjson::Value& json, RenderManager* manager,
                                                  bool embeddedAnimation);
    static TextSourceProvider* createTextProvider(TextBuilder* builder, RenderManager* manager,
                                                  bool embeddedAnimation);
    // True when the calling thread's GL table lacks any entry point the instanced provider draws with.
    static bool needsPerVertexProvider();
};

}  // namespace Core
}  // namespace Quorvane
