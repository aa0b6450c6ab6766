// Per-project render options (source cache, asset looping, output scale,
// blending in place, frames of plain footage without drawing),
// the cache of video metadata by file, and the process-wide font registry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/Affine.h"
#include "foundation/FlatRecord.h"
#include "foundation/Mat4.h"
#include "foundation/Vec2.h"
#include "foundation/Vec2i.h"
#include "media/VideoSourceMetadata.h"
#include "project/ResolutionRatio.h"

namespace Quorvane {
namespace Core {

class RenderSettings {
public:
    RenderSettings() = default;

    void enableSourceCache(bool enable) { mSourceCacheEnabled = enable; }
    void setSourceCacheSize(long long bytes) { mSourceCacheSize = bytes; }
    void setLoopAsset(bool loop) { mLoopAsset = loop; }
    void setResolutionRatio(Public::ResolutionRatio percent) { mResolutionRatio = percent; }
    // A layer blended normally over an opaque picture is drawn onto it with
    // GL blending, without reading it back (within 1 level per channel of the
    // read-back path); off: every layer reads the picture below.
    void setInPlaceBlending(bool enable) { mInPlaceBlending = enable; }
    bool inPlaceBlending() const { return mInPlaceBlending; }
    // A frame that is one opaque video picture shown as decoded goes to the
    // writer without being drawn (the same bytes drawing gives); off: every
    // frame is drawn.
    void setStraightFootage(bool enable) { mStraightFootage = enable; }
    bool straightFootage() const { return mStraightFootage; }
    // Draws that would give their input's pixels unchanged are copies (the
    // same bytes): a composition's first layer drawn one to one over nothing,
    // and the output pass of a main composition's picture known opaque over
    // the whole frame (an opaque video covering it first, 2-D layers blended
    // normally over it); a caller's opaque video fitted exactly to a slot
    // shown one to one over the whole composition is drawn into it, its
    // fitted composition not drawn; off: they are drawn.
    void setPlainCopies(bool enable) { mPlainCopies = enable; }
    bool plainCopies() const { return mPlainCopies; }

    // Template resolution to output resolution, r = the ratio in percent.
    int convertByResolutionRatio(int v) const;
    float convertByResolutionRatio(float v) const;
    Vec2 convertByResolutionRatio(const Vec2& v) const;
    Vec2i convertByResolutionRatio(const Vec2i& v) const;
    // Scales the translation only.
    Affine convertByResolutionRatio(const Affine& a) const;
    // Scales the translation of a matrix that maps into composition space
    // (inCompositionSpace) or of one in the GL frame of a width x height
    // composition, which lands in the GL frame of the scaled output.
    Mat4 convertByResolutionRatio(const Mat4& m, float width, float height, bool inCompositionSpace) const;

    // Video metadata by file name; the pointer stays valid until the entry is removed.
    VideoSourceMetadata* findMetadataByName(const std::string& name);
    void addVideoSourceMetadata(const std::string& name, const VideoSourceMetadata& metadata);
    void removeVideoSourceMetadata(const std::string& name);
    void clearVideoSourceMetadata();

    // Font registry (one per process, not locked: load and look up on one thread).
    static bool loadFontFile(const std::string& path);
    static void loadFontFiles(const std::vector<std::string>& paths);
    static void loadFontFromFolder(const std::string& folder);
    static void loadSystemFont();
    static void setDefaultFont(const std::string& path);
    static std::string getDefaultFont();
    static int getFontLength();
    static std::string findFontByFileName(const std::string& name);
    static std::string findFontByFontName(const std::string& family, const std::string& style,
                                          const std::string& postScriptName);
    static void clearFonts();
    // The registry as it stands, for a program executed by this process to
    // take over (readFontRegistry replaces its own; false when the record
    // does not hold it whole).
    static void writeFontRegistry(FlatWriter& record);
    static bool readFontRegistry(FlatReader& record);

    bool mSourceCacheEnabled = false;
    long long mSourceCacheSize = 314572800;  // 300 MiB
    bool mLoopAsset = true;
    Public::ResolutionRatio mResolutionRatio = 100;
    bool mInPlaceBlending = true;
    bool mStraightFootage = true;
    bool mPlainCopies = true;
    std::map<std::string, VideoSourceMetadata> mVideoMetadata;

    static std::vector<std::string> mFontFilePaths;
    static std::map<std::string, int> mFontFilePostScriptMap;
    static std::map<std::string, std::map<std::string, int>> mFontFileFamilyMap;
    static std::string mDefaultFont;
};

}  // namespace Core
}  // namespace Quorvane
