// One loaded template project: the template folder, the parsed and rewritten
// config.json with names made unique in the process, the project-level facts
// (main composition, size, frame rate, duration, type bits), the asset
// records, the replacement inputs, music and audio tracks, and the lazily made
// render settings and timeline reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "common/QVCommon.h"
#include "foundation/Color.h"
#include "media/MediaUtils.h"
#include "media/TimeData.h"
#include "project/AssetConfig.h"
#include "project/AudioTrackInfo.h"
#include "project/CameraTemplateData.h"
#include "project/StickerData.h"
#include "project/VeReplaceableAssetInfo.h"

class FileCodec;

namespace Quorvane {
namespace Core {

class ConfigUtils;
class RenderSettings;

enum TemplateType : uint32_t {
    kNormalTemplate = 1,
    kDynamicTemplate = 2,
    kFilterTemplate = 4,
    kCustomTemplate = 8,
    kImage = 16,
    kStickerTemplate = 0x80,
    kCameraTemplate = 0x100,
    kLegacyTextAssets = 0x200,  // set by loading: older than 2.0.0 with a text asset
};

// A composition name or source key as the template writes it, for messages:
// without the "<number>&" prefix that loading gives it, control characters
// made "?".
std::string templateName(const std::string& name);

class VE_EXPORT Config {
public:
    explicit Config(const std::string& folder);
    // Uses configText as the content of config.json and the folder for the rest.
    Config(const std::string& configText, const std::string& folder);
    // In-memory project without folder or file.
    Config(int width, int height, float fps, unsigned long durationFrames, const std::string& mainCompName,
           TemplateType type);
    Config(const Config& other);
    Config& operator=(const Config&) = delete;
    virtual ~Config();

    const std::string& prefix() const { return mPrefix; }
    const std::string& version() const { return mVersion; }
    const std::string& description() const { return mDescription; }
    const std::string& mainCompName() const { return mMainCompName; }
    const std::string& configContent() const { return mConfigContent; }
    // Frees the rewritten text once the scene has been built from it.
    void clearConfigContent() { std::string().swap(mConfigContent); }
    uint32_t templateType() const { return mTemplateType; }
    int moduleType() const { return mModuleType; }
    Color backgroundColor() const { return mBackgroundColor; }
    void setBackgroundColor(const Color& color) { mBackgroundColor = color; }
    bool isRandomSegment() const { return mRandomSegment; }
    void setRandomSegment(bool random) { mRandomSegment = random; }
    int mainCompWidth() const { return mWidth; }
    int mainCompHeight() const { return mHeight; }
    float frameRate() const { return mFrameRate; }
    // Length in frames; a dynamic template lays itself out for the current
    // replacement files.
    uint64_t duration();
    void setDuration(unsigned long frames) { mDuration = frames; }
    int attrSetttings() const { return mAttrSettings; }
    // "expand" of a dynamic template.
    int expand() const { return mExpand; }
    // The video-spread flag given with the replacement inputs.
    bool adaptVideo() const { return mSpreadVideos; }

    std::string assetFolder() const;
    // The template's config.json, as messages name it.
    std::string configFile() const { return mFolderPath + "config.json"; }
    // The file under "assets/", "datas/" or the template folder itself; empty
    // (with a warning) for names that are absolute, climb out with "..", or
    // lead out of the template folder through a symbolic link.
    std::string assetFile(const std::string& name) const;
    std::string dataFile(const std::string& name) const;
    std::string templateFile(const std::string& name) const;
    // A decoded data file owned by the caller, or null.
    FileCodec* loadDataFile(const std::string& name) const;

    RenderSettings* getSettings();
    int outputWidth();
    int outputHeight();
    ConfigUtils* getConfigUtils();
    std::vector<std::vector<TimeData>> getRepalceableFileTimeRange();

    // Assets.
    bool setFileForAsset(const std::string& uiKey, const std::string& path);
    std::string getAssetJsonForUIKey(const std::string& uiKey) const;
    std::string getExtraDataForUIKey(const std::string& uiKey) const;
    std::vector<AssetConfig*> getReplaceableAssets() const;
    const std::vector<AssetConfig*>& assets() const { return mAssets; }

    // Replacement inputs.
    void setReplaceableFilePaths(const std::vector<std::string>& paths, bool spreadVideos);
    bool setReplaceableConfig(const std::string& json, bool spreadVideos);
    const std::string& replaceJson() const { return mReplaceJson; }

    // Music. Besides .mp3 and .aac, a file of another name is taken when its
    // audio decodes; a path that is not taken is kept as refused, with the
    // reason, until the music is set or cleared again.
    void setMusicFile(const std::string& path);
    void setMusicPath(const std::string& path);
    const std::string& musicFile() const { return mMusicFile; }
    // The music is the template folder's own, not one set since.
    bool musicIsTemplates() const { return mMusicIsTemplates; }
    const std::string& refusedMusic() const { return mRefusedMusic; }
    const std::string& refusedMusicCause() const { return mRefusedMusicCause; }
    void setMusicLoop(bool loop) { mMusicLoop = loop; }
    bool musicLoop() const { return mMusicLoop; }
    void setMusicVolume(float volume) { mMusicVolume = volume; }
    float musicVolume() const { return mMusicVolume; }
    void setMusicFadeoutDuration(int seconds) { mMusicFadeoutDuration = seconds; }
    int musicFadeoutDuration() const { return mMusicFadeoutDuration; }
    // The music, duration and rate that the final mux reads.
    MuxInputs muxInputs();

    std::vector<Public::AudioTrackInfo>* audioTracks() { return &mAudioTracks; }

    StickerData* stickerData() const { return mStickerData; }
    void loadStickerData(rapidjson::Value& sticker);
    void loadCameraTemplateData(rapidjson::Value& camera);

    void loadFromJson(const char* text, unsigned long length);
    void resolveConflict(rapidjson::Document& document, int type);

    bool mValid = true;
    std::string mUIVersion = "1.0";
    std::string mFolderPath;
    uint32_t mTemplateType = kNormalTemplate;
    std::vector<VeReplaceableAssetInfo> mReplaceableFiles;
    StickerData* mStickerData = nullptr;
    CameraTemplateData* mCameraData = nullptr;

private:
    // "music.aac", else "music.mp3" of the template folder, when present.
    void findTemplateMusic();
    // The path becomes the music when there is no problem; else it is kept as refused.
    void takeMusic(const std::string& path, const char* problem);

    void resolveCompConflict(rapidjson::Value& comp, rapidjson::Document::AllocatorType& allocator);
    void dropTimelineCache();

    std::string mVersion = "1.0.0";
    uint64_t mDuration = 0;
    float mFrameRate = 0.0f;
    int mWidth = 0;
    int mHeight = 0;
    int mExpand = 0;
    Color mBackgroundColor;
    std::string mMusicFile;
    bool mMusicLoop = false;
    float mMusicVolume = 1.0f;
    int mMusicFadeoutDuration = 0;
    std::string mRefusedMusic;
    std::string mRefusedMusicCause;
    bool mMusicIsTemplates = false;
    int mAttrSettings = 0;
    std::string mPrefix;
    std::string mMainCompName;
    std::string mDescription;
    std::string mConfigContent;
    int mModuleType = 0;
    bool mRandomSegment = false;
    std::vector<AssetConfig*> mAssets;
    std::string mReplaceJson;
    bool mSpreadVideos = false;
    std::vector<Public::AudioTrackInfo> mAudioTracks;
    ConfigUtils* mConfigUtils = nullptr;
    RenderSettings* mSettings = nullptr;

    // Last dynamic layout length, keyed on the files and the flag it was made for.
    bool mLayoutCached = false;
    std::vector<std::string> mLayoutFiles;
    bool mLayoutSpread = false;
    uint64_t mLayoutDuration = 0;
};

}  // namespace Core
}  // namespace Quorvane
