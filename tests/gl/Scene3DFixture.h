// 3-D scenes written inline: a 320x180 composition over opaque black, depth
// peeling on or off, 3-D solids placed by their transform rows. Without a
// camera layer the default camera shows the z = 0 plane pixel for pixel.
#pragma once

#include <string>

#include "gl/GLBase.h"

namespace qvtest {
namespace scene3d {

// `layers`, `assets` and `comps` (after the main composition) are JSON array
// elements; the main composition lasts `frames` frames.
inline std::string scene(int attr, const std::string& layers, const std::string& assets, int frames = 1,
                         const std::string& comps = "") {
    const std::string n = std::to_string(frames);
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25, "settings": {"attr": )" +
           std::to_string(attr) + R"(},
  "comps": [{"name": "main", "size": [320, 180], "duration": )" + n + R"(, "fps": 25, "bg": "#000000",
             "layers": [)" + layers + "]}" + (comps.empty() ? "" : ", " + comps) + R"(],
  "assets": [)" + assets + "]}";
}

// A 3-D AV layer showing `source`; `transform` is the members of its row.
inline std::string layer3D(const std::string& uuid, const std::string& source, const std::string& transform,
                           const std::string& more = "") {
    return R"({"uuid": ")" + uuid + R"(", "type": 65537, "source": ")" + source +
           R"(", "range": [0, 0, 50], "transform": {)" + transform + "}" + more + "}";
}

inline std::string solid(const std::string& key, const std::string& colour, int w, int h) {
    return R"({"key": ")" + key + R"(", "type": 4, "name": ")" + colour + R"(", "size": [)" + std::to_string(w) +
           ", " + std::to_string(h) + "]}";
}

inline bool peelingAvailable() { return Quorvane::Core::GLBase::getOpenGLVersion() > 2; }

inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace scene3d
}  // namespace qvtest
