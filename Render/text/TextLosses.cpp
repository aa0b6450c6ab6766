/*
 * Turns what builds of a text leave undrawn into log lines: one warning at the first loss, then a
 * closing line once at least two frames have shown one. A build fills mLosses, and report() merges
 * it into mLog. A frame is counted only when setFrame() moves to another or close() runs, so
 * rebuilding the same frame counts it once, by its last build.
 */
#include "text/TextLosses.h"

#include <algorithm>
#include <cstdio>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// "U+0000, U+0007", at most eight code points and how many more.
std::string codePoints(const std::vector<uint32_t>& cps) {
    constexpr size_t kListed = 8;
    std::string text;
    char buffer[16];
    for (size_t i = 0; i < cps.size() && i < kListed; ++i) {
        // The longest entry, a separator and eight hex digits, takes 13 bytes with its terminator,
        // so 16 hold any value.
        std::snprintf(buffer, sizeof buffer, "%sU+%04X", i ? ", " : "", cps[i]);
        text += buffer;
    }
    if (cps.size() > kListed) text += " and " + std::to_string(cps.size() - kListed) + " more";
    return text;
}

// "U+1F1EF, U+1F1F5 have no font; drawn as boxes".
std::string noFontText(const std::vector<uint32_t>& cps) {
    return codePoints(cps) + (cps.size() == 1 ? " has no font; drawn as a box" : " have no font; drawn as boxes");
}

void addUnique(std::vector<uint32_t>& to, const std::vector<uint32_t>& from) {
    for (uint32_t cp : from)
        if (std::find(to.begin(), to.end(), cp) == to.end()) to.push_back(cp);
}

}  // namespace

void TextLosses::setFrame(long frame) {
    if (frame == mFrame) return;
    // Runs before mFrame changes, because it counts the frame being left.
    commitFrame();
    mFrame = frame;
}

void TextLosses::commitFrame() {
    Log& log = mLog;
    // At frame -1 nothing is counted, so close() stays silent for such a picture.
    if (mFrame < 0 || !log.shown) return;
    ++log.frames;
    if (log.shownCut) ++log.cuts;
    // Kept in counting order, not by value: frame 9 followed by 3 gives first 9, last 3.
    if (log.firstFrame < 0) log.firstFrame = mFrame;
    log.lastFrame = mFrame;
}

void TextLosses::report(const std::string& text) {
    std::string parts;
    const auto add = [&](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
    if (!mLosses.controls.empty()) add("control characters left out: " + codePoints(mLosses.controls));
    if (!mLosses.noFont.empty()) add(noFontText(mLosses.noFont));
    if (mLosses.cut) {
        const bool box = mGeometry.boxText();
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "%zu of %zu characters drawn; the rest does not fit its %ux%u %s",
                      mLosses.drawn, mLosses.characters, box ? mGeometry.boxWidth() : mGeometry.canvasWidth(),
                      box ? mGeometry.boxHeight() : mGeometry.canvasHeight(), box ? "box" : "canvas");
        add(buffer);
    }
    Log& log = mLog;
    // The last build of a frame is the one shown.
    log.shown = !parts.empty();
    log.shownCut = mLosses.cut;
    // A build without losses has cleared both flags by now, so its frame is not counted, even if
    // an earlier build of it lost something.
    if (parts.empty()) return;
    addUnique(log.controls, mLosses.controls);
    addUnique(log.noFont, mLosses.noFont);
    // Gathering comes before this return, so code points lost after the warning still reach the
    // closing line.
    if (log.warned) return;
    log.warned = true;
    const char* name = text.empty() ? "-" : text.c_str();
    if (mFrame < 0)
        VELogWarn("Text %s: %s", name, parts.c_str());
    else
        VELogWarn("Text %s at frame %ld: %s", name, mFrame, parts.c_str());
}

void TextLosses::close(const std::string& text) {
    // The current frame is still uncounted here.
    commitFrame();
    const Log log = mLog;
    // Reset before the early return, so the next text starts with an empty log either way.
    mLog = Log();
    // A picture drawn on its own, or one frame: its warning said it all.
    if (!log.warned || log.frames < 2) return;
    std::string parts;
    const auto add = [&](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
    if (!log.controls.empty()) add("control characters left out: " + codePoints(log.controls));
    if (!log.noFont.empty()) add(noFontText(log.noFont));
    if (log.cuts > 0)
        add("cut at its " + std::string(mGeometry.boxText() ? "box" : "canvas") + " on " + std::to_string(log.cuts) +
            " frames");
    VELogInfo("Text %s: not drawn in full on %zu frames, from frame %ld to frame %ld: %s",
              text.empty() ? "-" : text.c_str(), log.frames, log.firstFrame, log.lastFrame, parts.c_str());
}

}  // namespace Core
}  // namespace Quorvane
