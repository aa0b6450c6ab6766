// One footage item of a render under a unique key: a media file, a caller's GL
// texture, a composition, a solid colour, a caller's frame provider or a text.
// It maps composition time to a source frame, keeps the picture of that frame
// in a GL texture and releases its decoders when no layer needs it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/Color.h"
#include "foundation/TimeUnit.h"
#include "foundation/Vec2.h"
#include "gl/GLBase.h"
#include "gl/GLTexture.h"
#include "media/FFPictureScaler.h"
#include "media/SourceManager.h"
#include "media/VideoSourceMetadata.h"
#include "renderer/ProviderFaults.h"

struct AVFrame;

namespace Quorvane {
namespace Core {

class BaseVideoSourceProvider;
class RenderAVLayer;
class RenderComp;
class RenderManager;
class RotateRenderPass;
class TextSourceProvider;
class UserTextData;
struct VeReplaceableAssetInfo;

enum AVSourceType : int {
    kUnknownSource = 0,
    kAVFile = 1,
    kGLTexture = 2,
    kRenderComp = 3,
    kSolidColor = 4,
    kCustomVideoProvider = 5,
    kTextSource = 6,
};

enum AVFileType : int {
    kUnknownFile = 0,
    kVideoFile = 1,
    kImageFile = 2,
    kImageSequence = 3,
    kGifFile = 4,
};

class AVSource : public GLBase {
public:
    // Every constructor registers the source with `manager` under `key`.
    // A media file (video, still image or GIF); fps 0 keeps the content's rate.
    AVSource(std::string key, RenderManager* manager, const std::string& path, float fps);
    // An image sequence; `files` must not be empty.
    AVSource(std::string key, RenderManager* manager, const std::vector<std::string>& files,
             float fps);
    // A still image held in memory (the bytes are copied).
    AVSource(std::string key, RenderManager* manager, const char* data, unsigned long size);
    // A text drawn from a text description file.
    AVSource(std::string key, RenderManager* manager, const std::string& descriptionFile,
             bool ownAnimatorGroup);
    // A text drawn by a caller's text provider (not owned).
    AVSource(std::string key, RenderManager* manager, TextSourceProvider* provider);
    // A caller's texture (not owned).
    AVSource(std::string key, RenderManager* manager, GLTexture texture, ColorFormat format,
             int width, int height);
    // A solid colour.
    AVSource(std::string key, RenderManager* manager, const Color& color, int width, int height);
    // A caller's frame provider (not owned).
    AVSource(std::string key, RenderManager* manager, BaseVideoSourceProvider* provider, float fps);
    // A composition (may be null).
    AVSource(std::string key, RenderManager* manager, RenderComp* comp);
    // A copy under a new unique key, without decoded data.
    AVSource(const AVSource& other);
    AVSource& operator=(const AVSource&) = delete;
    ~AVSource() override;

    const std::string& key() const { return mKey; }
    // Only the render manager re-keys a source, when it puts it in another's place.
    void setKey(const std::string& key) { mKey = key; }
    const std::string& mainFile() const { return mMainFile; }
    const unsigned char* imageData() const { return mImageData; }
    uint64_t imageSize() const { return mImageSize; }
    std::vector<std::string> imageSequenceFiles() const { return mImageSequenceFiles; }
    const std::string& getConfigJson() const { return mConfigJson; }
    void setConfigJson(const std::string& json) { mConfigJson = json; }
    AVSourceType sourceType() const { return mSourceType; }
    AVFileType fileType() const { return mFileType; }
    Color sourceColor() const { return mSourceColor; }
    RenderComp* sourceComp() const { return mSourceComp; }
    float pixelAspectRatio() const { return mPixelAspectRatio; }
    double frameRate() const { return mFrameRate; }
    void setFrameRate(double fps) { mFrameRate = fps; }
    float volume() const { return mVolume; }
    void setVolume(float volume) { mVolume = volume; }
    bool loop() const { return mLoop; }
    void setLoop(bool loop) { mLoop = loop; }
    void setSourceStartTime(double seconds) { mSourceStartTime = seconds; }
    double getSourceStartTime() const { return mSourceStartTime; }
    bool isValid() const { return mValid; }
    ColorFormat colorFormat() const { return mColorFormat; }
    RotateRenderPass* rotatePass() const { return mRotatePass; }
    BaseVideoSourceProvider* provider() const { return mProvider; }
    // This source's number, unique in the process; a copy has its own.
    unsigned long long serial() const { return mSerial; }
    // Text sources: the provider, made from the description file (with its own
    // animator group) when there is none yet; null for other kinds.
    TextSourceProvider* getTextProvider();
    // Text sources: the pending user overrides, made empty on first use; null for other kinds.
    UserTextData* getUserTextData();
    // Text sources: whether the glyph atlas of the text with its pending user
    // overrides fits the picture limits at some size (made with the provider
    // that draws it); `cause` receives why not. True for other kinds.
    bool textAtlasFits(std::string* cause);
    long long lastFrame() const { return mLastFrame; }
    long long lastSourceFrame() const { return mLastSourceFrame; }

    // Content size after rotation; scaled: through the output scale.
    int width(bool scaled) const;
    int height(bool scaled) const;
    void setSize(int width, int height);
    // Bytes this source's pictures will take once drawn beyond what it holds
    // now: a still's texture before its upload, a video's texture and
    // decoded pictures before it opens.
    long long pendingPictureBytes() const;
    // Replaces the texture of a caller's texture source; nothing for other kinds.
    void setMainTexture(GLTexture texture);
    // File `index` of an image sequence (the last past the end); else the main file.
    std::string getFullFilePath(long long index) const;

    // Layers that show this source, in the order they were bound.
    void useThisSource(RenderAVLayer* layer);
    void unuseThisSource(RenderAVLayer* layer);
    bool noneUseThisSource() const { return mUsers.empty(); }
    std::vector<RenderAVLayer*> passesUseThisSource() const { return mUsers; }
    // Marks the compositions of all users as changed.
    void markContentDirty();

    // Brings the picture up to date for `frame` of the layer's composition;
    // draw false: a composition only takes the time, without drawing.
    void update(RenderAVLayer* layer, long long frame, bool draw);
    // The texture to draw for the current frame.
    GLTexture glTexture();
    // The picture of glTexture() is opaque (alpha 1) in every texel: an opaque
    // solid, or a still whose decoded pixels all have alpha 255.
    bool isOpaque() const;
    // A video file's picture in glTexture() is opaque in every texel: its
    // stream's pictures carry no alpha.
    bool opaqueVideoPicture() const;
    // A composition fitting one picture into its slot, whose picture as last
    // drawn is opaque in every texel (a caller's opaque video covering it);
    // false while its pictures are kept for OIT.
    bool opaqueFittedPicture() const;
    // The decoded RGBA picture of a video file that glTexture() holds, copied
    // into `rows` (width x height x 4 bytes, the top row first, or the bottom
    // row first with `bottomFirst`), turned as its display matrix says; false
    // when the texture holds no picture this source decoded itself, or one of
    // another size.
    bool copyVideoPicture(unsigned char* rows, int width, int height, bool bottomFirst) const;
    // The same picture as decoded (a new reference), when it is width x
    // height as shown and still held as decoded; else null. A turned video's
    // picture (YUV 4:2:0 only) comes turned, in a new frame.
    AVFrame* decodedVideoPicture(int width, int height) const;
    // While on, a video file's new picture stays with its provider (or, with
    // the source cache, its opaque picture stays out of the cache) until
    // glTexture() is asked for it: a frame that goes to the writer without
    // drawing never uploads it.
    void setUploadDeferred(bool deferred) { mDeferUpload = deferred; }
    // A video whose frames may go to the writer as decoded: its pictures
    // read ahead keep their decoded planes, also for frames that are drawn.
    void setMayGoStraight() { mMayGoStraight = true; }
    // The frame of a composition source's composition at `frame` of the
    // layer showing it.
    long long compFrame(RenderAVLayer* layer, long long frame) const;
    // The layer no longer needs the picture; the data goes once every user asked.
    void unload(RenderAVLayer* layer);
    void forceUnload(bool unprepareComp);

    bool hasAnimatedSource();
    // A text whose picture stays from frame to frame as long as it is not
    // drawn again: no animators, no animated document, no change waiting.
    bool textPictureStill();
    // The pictures the provider drew into the texture it hands out (0 where
    // not counted): a picture drawn again in the same texture moves it.
    unsigned long long picturesDrawn() const;
    // The picture `layer` is shown at source frame f1 (as given to update())
    // is known to be the one of f0, the frame drawn last; false when it may
    // differ or nobody can tell (a video, a GIF, a caller's provider).
    bool pictureUnchangedBetween(RenderAVLayer* layer, long long f0, long long f1);
    TimeUnit sourceDuration();
    double originalFrameRate();

    void setCacheCompTextureForOIT(bool cache);
    bool cachesCompTextureForOIT() const { return mCacheCompTextureForOIT; }
    void setSourceInfo(const VeReplaceableAssetInfo& info);
    void setMainMediaFile(const std::string& path);
    void setImageSequenceFiles(const std::vector<std::string>& files);
    void setSourceComp(RenderComp* comp);
    // Origin of the laid-out text; (0, 0) while no text provider exists.
    Vec2 getTextAnchorOffset(bool scaled);
    // Text sources: how many times larger than laid out `layer` shows the
    // text. The text is drawn for the smallest scale its layers ask for, so
    // no layer minifies it.
    void setTextDisplayScale(RenderAVLayer* layer, float scale);

    // The check of a caller's replacement file: decodes a still or reads all
    // images of a GIF with the decoder the render uses, so that a file the
    // render could not show is found now; false (and the source invalid)
    // then. A decoded still is kept for the first frame (unless keepPixels is
    // false and there is no source cache). readInPart gets the image
    // library's message for a still that ends before its picture;
    // firstFrameOnly tells an animated WebP, of which one frame is shown.
    bool checkDecodable(std::string& readInPart, bool& firstFrameOnly, bool keepPixels = true);

    // What the source cache reads of this source.
    CacheSourceInfo cacheInfo() const;

    // A new RGBA texture without contents, unbound; returns its name.
    static unsigned int createEmptyTexture(int width, int height, bool alpha);

private:
    void init(std::string key, RenderManager* manager);
    // The render manager's source cache, or null.
    SourceManager* cache() const;
    void loadSourceInfo();
    // The probe of a media file through the source cache.
    void loadSourceInfoFromCache(SourceManager* cache);
    void prepareRotatePass(const VideoSourceMetadata& metadata);
    void deleteRotatePass();
    // Metadata of a video file: the render settings' cache, else a probe that fills it.
    VideoSourceMetadata* videoMetadata();
    float parentFrameRate(RenderAVLayer* layer) const;

    void updateAVFile(RenderAVLayer* layer, long long frame);
    void updateVideo(RenderAVLayer* layer, long long frame);
    // The picture of a variable-rate video shown `seconds` into it (looping when set).
    long long pictureShownAt(const VideoSourceMetadata& md, double seconds) const;
    void updateCachedVideo(SourceManager* cache, RenderAVLayer* layer, long long frame);
    void updateCachedGif(SourceManager* cache, RenderAVLayer* layer, long long frame);
    void updateImage(long long frame);
    void updateImageSequence(RenderAVLayer* layer, long long frame);
    void updateGif(RenderAVLayer* layer, long long frame);
    void updateCustomProvider(RenderAVLayer* layer, long long frame);
    // Uploads the caller's provider frame, noting a failed upload or a size
    // other than the metadata's.
    void uploadProviderFrame(const VideoSourceMetadata& metadata, long long frame);
    void updateComp(RenderAVLayer* layer, long long frame, bool draw);
    long long compFrameOf(RenderAVLayer* layer, long long f) const;
    void updateSolidColor(long long frame);
    void updateText(RenderAVLayer* layer, long long frame);
    // The provider that draws the text, made when there is none yet (the
    // description file's values named with `layer`).
    TextSourceProvider* drawingTextProvider(RenderAVLayer* layer);
    // Hands the text provider the smallest display scale of the layers (1 without any).
    void applyTextDisplayScale();
    void rotate(RenderAVLayer* layer);
    void uploadPendingPicture();
    // Layers showing a video at different times each read on from their own
    // position: the decoding stream of `layer` (or one already at frame `f`)
    // becomes the current one.
    void selectVideoStream(RenderAVLayer* layer, long long f);
    void swapVideoStream(size_t index, RenderAVLayer* layer);
    void dropVideoStreams(RenderAVLayer* owner, bool all);
    // Notes whether video picture `index` was read (shown: the time of the
    // picture it gave, -1 when not known). A video that stops well before its
    // stated length is looked into once: the pictures it holds are counted
    // (mHeldPictures) and logged; true then.
    bool videoEndedBefore(bool read, long long index, double shownTime, const VideoSourceMetadata& md);

    // Decode and upload; the previous texture stays when decoding fails.
    void updateImageTextureFromFile(const std::string& path);
    void updateImageTextureFromMemory();
    // A decoded still: B, G, R, A (or RGB24) bytes, freed here.
    void uploadStill(unsigned char* pixels, int width, int height, ColorFormat format,
                     bool bottomUp);
    // Pixels in the given GL format into the main texture; frees them.
    void uploadPixels(unsigned char* pixels, int width, int height, unsigned int format,
                      bool topRowFirst);
    // A copy from the source cache: stills as B, G, R, A, video and GIF
    // frames as R, G, B, A; the copy is freed here.
    void uploadCachedStill(QVPixelData* picture);
    // Gives a cache picture whose upload waited back to the cache.
    void givePendingCachedBack();
    void uploadCachedFrame(QVPixelData* picture, bool videoPicture);
    // The own video provider's current picture into the main texture: drawn
    // from its planes where they can be, else uploaded as RGBA.
    bool uploadVideoPicture();
    // Converts a cache picture held as decoded into RGBA rows (width x 4
    // bytes each, the top row first); false when it cannot be converted.
    bool convertCached(const QVPixelData& picture, unsigned char* rows) const;
    // The same into rows of its own for the texture (mCachedRgba); null
    // when it cannot be converted.
    const unsigned char* convertCachedForUpload(const QVPixelData& picture);
    bool prepareCachedScaler(const QVPixelData& picture) const;

    // A video's decoding position kept aside while another layer's is current.
    struct VideoStream {
        RenderAVLayer* owner = nullptr;
        BaseVideoSourceProvider* provider = nullptr;
        GLTexture texture;
        long long lastFrame = -1;
        long long lastSourceFrame = -1;
    };
    std::vector<VideoStream> mParkedStreams;
    // The texture holds the picture the provider holds as current (or will,
    // once the pending upload is made).
    bool mHoldsProviderPicture = false;
    bool mDeferUpload = false;
    bool mMayGoStraight = false;
    bool mUploadPending = false;  // the provider's current picture is not yet in the texture
    QVPixelData* mPendingCached = nullptr;  // the source cache's picture, not yet in the texture
    mutable std::vector<unsigned char> mTurnRows;  // a turned video's picture before copyVideoPicture turns it
    mutable FFPictureScaler mCachedScaler;         // see convertCached
    AVFrame* mCachedRgba = nullptr;                // see convertCachedForUpload
    YuvPlanesPass mPlanesPass;  // draws a 4:2:0 picture's planes into the main texture
    RenderAVLayer* mStreamOwner = nullptr;  // the layer whose stream is current

    std::set<RenderAVLayer*> mUnloadRequests;
    std::map<RenderAVLayer*, float> mTextDisplayScales;
    std::vector<RenderAVLayer*> mUsers;
    bool mCacheCompTextureForOIT = false;
    // The composition was moved to a frame without drawing it: its picture
    // is of an earlier one until it is drawn.
    bool mCompPictureBehind = false;
    std::map<int64_t, GLTexture> mCompTextureCache;
    bool mValid = true;
    bool mLoop = true;
    int64_t mCachedFrameCount = 0;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    double mFrameRate = 0.0;
    float mVolume = 1.0f;
    std::string mKey;
    std::string mMainFile;
    unsigned char* mImageData = nullptr;
    uint64_t mImageSize = 0;
    std::string mConfigJson;
    std::vector<std::string> mImageSequenceFiles;
    GLTexture mMainTexture;
    bool mOpaqueStill = false;  // the uploaded still has no transparent texel
    bool mOpaqueCachedVideo = false;  // the texture holds an opaque video picture of the source cache
    // A still decoded by checkDecodable(), uploaded on the first frame.
    struct DecodedStill {
        unsigned char* pixels = nullptr;  // malloc'ed
        int width = 0;
        int height = 0;
        ColorFormat format = kColorFormatRGBA;
        bool bottomUp = true;
    };
    DecodedStill mCheckedStill;
    long long mLastFrame = -1;
    long long mLastSourceFrame = -1;
    ProviderFaults mProviderFaults;
    double mLastGoodVideoTime = -1.0;  // seconds of the last video frame read
    bool mVideoEndSought = false;      // the early end of the video was looked for
    long long mHeldPictures = -1;      // pictures of a video that ends early; -1: as stated
    double mSourceStartTime = 0.0;
    static unsigned long long nextSerial();
    unsigned long long mSerial = nextSerial();
    bool mOwnsProvider = true;
    bool mOwnAnimatorGroup = false;
    BaseVideoSourceProvider* mProvider = nullptr;
    UserTextData* mUserTextData = nullptr;
    RotateRenderPass* mRotatePass = nullptr;
    ColorFormat mColorFormat = kColorFormatRGBA;
    AVFileType mFileType = kUnknownFile;
    AVSourceType mSourceType = kUnknownSource;
    Color mSourceColor;
    RenderComp* mSourceComp = nullptr;
    float mPixelAspectRatio = 1.0f;
    RenderManager* mManager = nullptr;
};

}  // namespace Core
}  // namespace Quorvane
