// What the calling thread is drawing, named in the messages of the drawing
// helpers (a texture refused, a framebuffer incomplete), which know nothing of
// layers. A layer sets its place while it draws ("Comp main, layer s") and an
// effect adds itself as a part ("effect ADBE Corner Pin"); places nest, the
// innermost layer's place with the parts inside it is the one named. Each
// thread has its own, so pipelines drawing on several threads do not mix.
#pragma once

#include <functional>
#include <string>

namespace Quorvane {
namespace Core {

class DrawingPlace {
public:
    // Called only when a message names the place.
    using Describe = std::function<std::string()>;
    enum Kind { kWhole, kPart };

    explicit DrawingPlace(Describe describe, Kind kind = kWhole);
    DrawingPlace(const DrawingPlace&) = delete;
    DrawingPlace& operator=(const DrawingPlace&) = delete;
    ~DrawingPlace();

    // "Comp main, layer s, effect ADBE Corner Pin"; empty when nothing is drawn.
    static std::string text();
    // " (drawing <text>)", or empty: appended to a helper's message.
    static std::string suffix();

private:
    Describe mDescribe;
    Kind mKind;
    DrawingPlace* mOuter;
};

}  // namespace Core
}  // namespace Quorvane
