// What of a text is not drawn (control characters, characters no font has,
// the part cut at its box), named in one warning per text: a layer's text
// at the first frame that loses something, with a closing line for the
// frames after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/TextGeometry.h"

namespace Quorvane {
namespace Core {

class TextLosses {
public:
    // What of the text a build does not draw.
    struct Losses {
        std::vector<uint32_t> controls;  // left out, in order of first use
        std::vector<uint32_t> noFont;    // no installed font has them
        size_t characters = 0;           // kept, line feeds not counted
        size_t drawn = 0;
        bool cut = false;  // the rest does not fit the box or canvas
    };

    explicit TextLosses(const TextGeometry& geometry) : mGeometry(geometry) {}

    // The losses of the build under way.
    Losses& build() { return mLosses; }
    // The frame of a layer the next builds are drawn at; -1 for a picture
    // drawn on its own.
    void setFrame(long frame);
    // The layout shown last left something out: each frame it shows counts.
    bool shown() const { return mLog.shown; }
    // Nothing was built: nothing shown is lost.
    void showNothing() { mLog.shown = false; }
    // One warning for what the last build of text `name` left out, the first
    // time a build leaves something out; later losses are gathered.
    void report(const std::string& name);
    // The closing line of a layer's losses: on how many frames, which.
    void close(const std::string& name);

private:
    // What the builds of one layer lost over its frames.
    struct Log {
        bool warned = false;
        bool shown = false;     // the last build lost something
        bool shownCut = false;  // the last build was cut
        size_t frames = 0;      // frames that showed a loss
        long firstFrame = -1;
        long lastFrame = -1;
        std::vector<uint32_t> controls;
        std::vector<uint32_t> noFont;
        size_t cuts = 0;  // frames cut at the box or canvas
    };

    // Counts the frame that ends when it showed a loss.
    void commitFrame();

    const TextGeometry& mGeometry;
    Losses mLosses;
    Log mLog;
    long mFrame = -1;
};

}  // namespace Core
}  // namespace Quorvane
