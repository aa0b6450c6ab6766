// The root of one render's scene. It is the main composition, and it owns
// every other composition (by name) and every footage source (by key); scene
// objects refer to each other only by those names and keys. It builds sources,
// loads the template's assets, copies compositions and sources, puts
// watermarks on top, steps the render time and draws the frame.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "common/QVCommon.h"
#include "foundation/Color.h"
#include "foundation/Semaphore.h"
#include "foundation/TimeUnit.h"
#include "foundation/Vec2.h"
#include "gl/GLTexture.h"
#include "media/PictureOverlay.h"
#include "media/VideoSourceMetadata.h"
#include "project/RenderSettings.h"
#include "renderer/RenderComp.h"

struct AVFrame;

namespace Quorvane {
namespace Core {

class AVSource;
class BaseVideoSourceProvider;
class Config;
struct GLContext;
class GLFrameBufferManager;
class ReplaceSourceManager;
class SourceManager;
class TextSourceProvider;
class VideoSourceProvider;
struct DynamicConstructResult;
struct RemovedObjects;
enum DynamicSourceFillType : int;

class VE_EXPORT RenderManager : public RenderComp {
public:
    // Draws one text description into an image: its path and whether it
    // worked. An empty painter draws nothing.
    using TextPainter = std::function<std::pair<std::string, bool>(const rapidjson::Value&)>;

    RenderManager(Config* config, bool flip, unsigned int customOutputTexture,
                  int customOutputFramebuffer);
    RenderManager(Config* config, GLContext* glContext, bool flip, unsigned int customOutputTexture,
                  int customOutputFramebuffer);
    ~RenderManager() override;
    RenderManager(const RenderManager&) = delete;
    RenderManager& operator=(const RenderManager&) = delete;

    RenderManager* manager() override { return this; }
    GLFrameBufferManager* frameBufferManager() override { return mFrameBufferManager; }
    // scaled: the project's output size; otherwise the composition's own.
    int width(bool scaled) const override;
    int height(bool scaled) const override;
    void draw(GLTexture texture, long long time) override;

    virtual const DynamicConstructResult* dynamicConstructResult(unsigned long index);
    // Draws the current frame, then tells the source cache the next one.
    virtual void draw(GLTexture texture);
    // Makes the current frame ready without drawing when it is one opaque
    // video picture shown as decoded (straightVideoLayer), then tells the
    // source cache the next frame; readStraightFrame gives its rows. False:
    // the frame is to be drawn.
    virtual bool drawStraight();
    // The frame drawStraight made ready, in the rows a read-back of the drawn
    // frame gives (width(true) x height(true) x 4 bytes); false when none is,
    // or when layers lie over the video (the rows are then to be drawn).
    bool readStraightFrame(unsigned char* rows);
    // The same frame as its decoded picture (a new reference, or a copy with
    // the layers over the video laid on it), when the source still holds it
    // so; else null.
    AVFrame* straightPicture();
    // Whether drawStraight may lay still layers over the video on its decoded
    // picture (straightPicture): only for a caller that takes that picture
    // and whose scene changes only as its layers say (off by default).
    void setLaysStillLayers(bool on) { mLaysStillLayers = on; }
    // Every frame read back is opaque: the output pass lays the picture over
    // an opaque background colour (straight frames are opaque videos).
    bool framesOpaque();
    // Stores the time as the composition's current time.
    virtual bool setCompTime(RenderComp* comp, long long time);
    virtual void handleConfigReplaceJson(TextPainter vuzoVorudiv);

    // False while the project has no size or frame rate: then nothing is
    // registered, created or drawn.
    bool isLoaded() const { return mLoaded; }
    RenderSettings& settings() { return mSettings; }
    const RenderSettings& settings() const { return mSettings; }
    Config* config() const { return mConfig; }
    GLContext* glContext() const { return mGLContext; }
    void setGLContext(GLContext* context) { mGLContext = context; }
    Semaphore& drawLock() { return mDrawLock; }
    bool enableAdvanceResample() const { return mEnableAdvanceResample; }
    void setEnableAdvanceResample(bool enable) { mEnableAdvanceResample = enable; }
    ReplaceSourceManager* replaceSourceManager() const { return mReplaceSourceManager; }
    SourceManager* sourceManager() const { return mSourceManager; }

    // The source cache.
    void createSourceManager();
    void startSourceManager();

    // Registries; the first object of a name or key stays.
    void addComp(RenderComp* comp);
    void addSource(AVSource* source);
    VE_EXPORT RenderComp* comp(const std::string& name) const;
    // What the layer styles of every composition will keep once their layers
    // draw, beyond what they keep now (RenderAVLayer::pendingStyleBytes).
    long long pendingStyleBytes() const;
    // What the sources' pictures will take once drawn, beyond what they hold
    // now (AVSource::pendingPictureBytes).
    long long pendingPictureBytes() const;
    AVSource* source(const std::string& key) const;
    void removeComp(const std::string& name, bool free);
    void removeSource(const std::string& key, bool free);
    void getCompForUIKey(const std::string& uiKey, std::vector<RenderComp*>& out);
    const std::map<std::string, AVSource*>& allSources() const { return mSources; }
    // The registered composition sources that show `comp` (compared by address).
    const std::vector<AVSource*>& sourcesShowing(const RenderComp* comp) const;
    // A registered source now shows `source->sourceComp()` instead of `former`.
    void sourceCompChanged(AVSource* source, const RenderComp* former);
    void unloadSource(AVSource* source);
    // Removes the sources that no layer uses; withComps: with the compositions they show.
    void clearUnusedSource(bool withComps);

    // Copies; each returns the new name or key, "" on failure.
    std::string duplicateComp(const RenderComp& comp);
    std::string duplicateComp(const std::string& name);
    std::string duplicateCompWithReusedSource(RenderComp* comp,
                                              std::map<std::string, std::string>& keyMap);
    std::string duplicateCompWithReusedSource(const std::string& name,
                                              std::map<std::string, std::string>& keyMap);
    std::string duplicateSource(const std::string& key);

    // Factories; each returns the key of the new source, "" while not loaded.
    std::string createTextureSource(GLTexture texture, ColorFormat format, int width, int height,
                                    std::string key);
    std::string createSolidSource(const Color& color, int width, int height, std::string key,
                                  std::string configJson);
    std::string createAVFileSource(const std::string& path, std::string key, float fps,
                                   std::string configJson);
    std::string createTextSource(const std::string& dataFile, bool flag, std::string key,
                                 std::string configJson);
    std::string createTextSource(TextSourceProvider* provider, std::string key,
                                 std::string configJson);
    std::string createCustomVideoProviderSource(BaseVideoSourceProvider* provider, std::string key,
                                                float fps);
    std::string createImageSourceFromMemory(const char* data, unsigned long size, std::string key,
                                            std::string configJson);
    std::string createImageSequenceSource(const std::vector<std::string>& files, std::string key,
                                          float fps, std::string configJson);
    std::string createCompSource(RenderComp* comp, std::string key, std::string configJson);
    std::string createPreComp(int width, int height, unsigned long duration, float fps,
                              std::string name);
    std::string createDynamicSourceComp(int width, int height, unsigned long duration,
                                        DynamicSourceFillType fill, std::string name);
    std::string createDynamicSourceComp(int width, int height, const TimeUnit& duration,
                                        DynamicSourceFillType fill, std::string name);

    // One source per template asset, in asset order; returns their keys.
    static std::vector<std::string> loadTemplateAsset(RenderManager* manager, Config* config);

    // Watermarks: layers of group 6 showing an image or an image sequence.
    std::string addWatermark(const std::vector<std::string>& files, Vec2 position, Vec2 timeRange,
                             Vec2 scale);
    std::string addWatermark(const std::string& file, Vec2 position, Vec2 timeRange, Vec2 scale);
    // Removes and deletes the watermark layer and its source; with a list,
    // unlinks them and hands them to it instead of deleting them.
    void removeWatermark(const std::string& key, RemovedObjects* removed = nullptr);

    // Puts newSource in the place of oldSource, under the old key.
    void replaceAVSource(AVSource* oldSource, AVSource* newSource, AVSource* fileSource);

    // Frame t1 of the main composition is known to be the picture of frame
    // t0, which was drawn last: nothing that could change a pixel differs
    // between the two. False when anything may differ or is not known.
    bool frameUnchangedBetween(long long t0, long long t1);

    bool stepForward();
    bool stepBackward();
    bool isComeToEnd();

    // Cuts the layers through which a composition would show itself.
    void cutCompositionCycles();
    // Names each file asset whose file is missing or cannot be read, once:
    // its key, a layer that shows it and its path.
    void nameUnusableAssetFiles();
    // The first layer (in composition order) that shows each source, by key.
    std::map<std::string, std::string> layersShowingSources();

    // A caller's replacement file for `slot` that cannot be used (missing, not
    // a regular file, or `source`, when given, not valid or not decodable by
    // the decoder the render uses) is logged as an error naming the slot and
    // the file, and counted; false then. A still that is shown only in part
    // (cut short, or the first frame of an animated WebP) is warned about.
    // keepPixels as for AVSource::checkDecodable.
    bool replacementFileUsable(const std::string& slot, const std::string& path,
                               AVSource* source, bool keepPixels = true);
    // One video file kept open for a source's first frame (AVSource::serial()):
    // a replacement file's probe, then its check with the first picture read.
    // Keeping another closes it; so do the end of the template's loading and
    // the source's unload.
    void keepOpenedVideo(unsigned long long source, std::unique_ptr<VideoSourceProvider> video);
    // The file kept for `source`, taken; null when none is.
    std::unique_ptr<VideoSourceProvider> takeOpenedVideo(unsigned long long source);
    // Closes the file kept for `source`, or whichever is kept when 0.
    void dropOpenedVideo(unsigned long long source = 0);
    // A replacement of the caller that reaches no slot, counted with the
    // failed files; `named` tells which and why (its ERROR line is the caller's).
    void countFailedReplacement(const std::string& named);
    int failedReplacements() const { return mFailedReplacements; }
    // A text source the caller's replacement `slot` (as its messages name it)
    // gave new text settings; countUndrawableTexts checks it.
    void noteCallerText(AVSource* source, const std::string& slot);
    // Each slot of a noted text whose glyph atlas cannot be drawn at any size
    // (with its settings as they stand) is named in an ERROR and counted as a
    // failed replacement, once; the text stays undrawn when its frames come.
    void countUndrawableTexts();
    // Each failed replacement: "slot '<slot>': <file>" for a file, else what and why.
    const std::vector<std::string>& failedReplacementFiles() const { return mFailedReplacementFiles; }
    // A video of this scene had a picture refused for its size while drawing.
    void notePictureRefused(const std::string& path);
    // Each video noted so far (here or by the source cache), once: the
    // caller's counts as a failed replacement, the template's own is named
    // with a layer that shows it; both as ERRORs.
    void countRefusedPictures();
    // The slot a checked replacement file fills; empty for other files.
    std::string slotOfFile(const std::string& path) const;

    // True the first time `notice` is given in this render, so that a warning
    // about the same template value is logged once.
    bool firstNotice(const std::string& notice);

protected:

    RenderSettings mSettings;
    Semaphore mDrawLock;
    bool mLoaded = false;
    Config* mConfig = nullptr;
    GLContext* mGLContext = nullptr;
    GLFrameBufferManager* mFrameBufferManager = nullptr;
    ReplaceSourceManager* mReplaceSourceManager = nullptr;
    SourceManager* mSourceManager = nullptr;
    std::map<std::string, RenderComp*> mComps;
    std::map<std::string, AVSource*> mSources;
    bool mEnableAdvanceResample = true;

private:
    unsigned long long mOpenedVideoSource = 0;
    std::unique_ptr<VideoSourceProvider> mOpenedVideo;
    // Makes mOverlay what `layers` draw at `time` over `video`, drawing them
    // when what is kept is not that; false when the frame is to be drawn
    // (the layers change at the next frame, or the picture is not 8-bit 4:2:0).
    // `below` is the top layer under `layers` (the video or an inset).
    bool takeOverlay(RenderAVLayer* video, RenderLayer* below, const std::vector<RenderLayer*>& layers,
                     long long time);
    // Takes the opaque videos at the bottom of `over` that lie on the frame
    // as their pictures scaled into whole chroma blocks (PictureInset) off
    // it, into mInsets with their pictures of `time`; the top one taken.
    RenderLayer* takeInsets(std::vector<RenderLayer*>& over, long long time);
    // A decoded picture (taken) as an inset lays it: of even sides, in the
    // writer's format; null when it cannot be.
    static AVFrame* insetPicture(AVFrame* picture);
    void dropInsets();
    void indexSource(AVSource* source);
    void unindexSource(AVSource* source, const RenderComp* shown);
    // Erases the entry of `key` from the source registry; returns its source.
    AVSource* eraseSourceEntry(const std::string& key);

    std::set<std::string> mNotices;
    // The source whose picture drawStraight made this frame, and that frame.
    std::string mStraightKey;
    long long mStraightTime = -1;
    // Whether the layers over the straight video are laid on its picture.
    bool mStraightOverlaid = false;
    bool mLaysStillLayers = false;
    // Whether mOverlay is laid on this frame (over the insets).
    bool mStillsLaid = false;
    // Whether the straight video is scaled onto the frame (the first of
    // mInsets); in the padding after the flags above.
    bool mStraightScaled = false;
    // Videos over the straight video laid on its picture scaled, bottom
    // first: the rectangle each covers and its picture of this frame (the
    // writer's format).
    struct Inset {
        int x = 0, y = 0, width = 0, height = 0;
        AVFrame* picture = nullptr;
    };
    std::vector<Inset> mInsets;
    // The straight video's picture of this frame, taken before an inset of
    // the same source moved it (else null: the source still holds it).
    AVFrame* mStraightPicture = nullptr;
    // What the layers over a straight video drew, kept while they stay the
    // same: drawn at mOverlayTime (-1: nothing kept) by mOverlayLayers.
    PictureOverlay mOverlay;
    std::vector<RenderLayer*> mOverlayLayers;
    long long mOverlayTime = -1;
    int mFailedReplacements = 0;
    std::vector<std::string> mFailedReplacementFiles;
    std::vector<std::string> mRefusedPictureFiles;  // see notePictureRefused
    std::set<std::string> mRefusedPicturesCounted;
    // Slot and source key of each caller's text, in the order noted.
    std::vector<std::pair<std::string, std::string>> mCallerTexts;
    std::map<std::string, std::string> mSlotsByFile;  // replacement file -> its slot
    // The composition sources of mSources by the composition they show.
    std::unordered_map<const RenderComp*, std::vector<AVSource*>> mSourcesByComp;

    void init(Config* config);
    std::string registered(AVSource* source, const std::string& configJson, bool storeJson);
};

}  // namespace Core
}  // namespace Quorvane
