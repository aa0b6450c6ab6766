/*
 * Turns the settings stored for one render into a native render-process record, through the ve_*
 * calls. A start drops the record left in mHandle, creates a template or a clip record in its
 * place, adds the options of that kind and then those both kinds share. Many options are passed
 * only when they hold something, so the record otherwise keeps what its creation gave it. The
 * destructor releases what the handle holds at the end.
 */
#include "tasks/RenderProcessWrapper.h"

#include "log/corelog.h"
#include "tasks/RenderProcessApi.h"

namespace Quorvane {
namespace Core {
namespace Server {

// If no start has run, the handle is still 0, so the release call must accept that; the first
// start relies on the same.
RenderProcessWrapper::~RenderProcessWrapper() { ve_render_process_release(&mHandle); }

void RenderProcessWrapper::createNativeRecord() {
    // Held to the end, because the calls below read the strings and lists in place. The mutex is
    // not recursive: a caller already holding it would deadlock.
    std::lock_guard<std::mutex> lock(mOptionsLock);
    unsigned long* handle = &mHandle;
    // A second start replaces the record of the first.
    ve_render_process_release(handle);
    const int key = static_cast<int>(mKey);
    if (mClipProcess == 0) {
        const int ret = ve_create_render_process(handle, mTemplatePath.c_str(),
                                                 mOutputPath.c_str(), key);
        VELogInfo("ve_create_render_process call : start ret : %d : key %u ", ret,
                  static_cast<unsigned>(mKey));
        // Sent on its own too, so the flag reaches the record even when there are no replaceable
        // files and no JSON.
        ve_render_process_set_dynamic_adapt_video(handle, mDynamicAdaptVideo);
        if (!mReplaceableFiles.empty()) {
            ve_render_process_set_replaceable_files(handle, mReplaceableFiles,
                                                    mDynamicAdaptVideo);
        }
        if (!mReplaceableJson.empty()) {
            ve_render_process_set_replaceable_json(handle, mReplaceableJson,
                                                   mDynamicAdaptVideo);
        }
        if (!mDynamicSubFiles.empty()) {
            ve_render_process_set_dynamic_sub_files(handle, mDynamicSubFiles);
        }
        ve_render_process_set_draw_text_mode(handle, mDrawTextMode);
        if (!mVuzoVorudivPath.empty()) {
            ve_render_process_set_vuzovorudiv_path(handle, mVuzoVorudivPath);
        }
        if (!mAssetPath.empty()) ve_render_process_set_asset_path(handle, mAssetPath);
        if (!mDynamicSubTexts.empty()) {
            ve_render_process_set_dynamic_sub_texts(handle, mDynamicSubTexts);
        }
        if (!mAudioTracks.empty()) ve_render_process_set_audio_tracks(handle, mAudioTracks);
        if (!mFontDir.empty()) ve_render_process_set_font_dir(handle, mFontDir);
    } else {
        // A clip gets its size and frame rate here and none of the template branch's options:
        // replacements, sub texts, asset and font directories, audio tracks.
        const int ret = ve_create_render_clip_process(handle, mOutputPath.c_str(), key);
        VELogInfo("ve_create_clip_process call : start ret : %d : key %d ", ret, key);
        ve_render_clip_process_set_params(handle, mClipWidth, mClipHeight, mClipFps);
    }
    // Zero and negative values both count as not set.
    if (mBitrateControl > 0) ve_render_process_set_bitrate_control(handle, mBitrateControl);
    ve_render_process_set_output_ratio(handle, mOutputRatio);
    if (!mWatermarks.empty()) ve_render_process_set_watermarks(handle, mWatermarks);
    // Directory and data go along with the main file; without one they are not passed.
    if (!mLuaMainFile.empty()) {
        ve_render_process_set_lua_main_file(handle, mLuaMainFile);
        ve_render_process_set_lua_dir(handle, mLuaDir);
        ve_render_process_set_lua_data(handle, mLuaData);
    }
    // Snapshots need both a directory and a list of frames; one without the other passes neither.
    if (!mSnapshotDir.empty() && !mSnapshotFrames.empty()) {
        ve_render_process_set_snapshot_dir(handle, mSnapshotDir);
        ve_render_process_set_snapshot_frames(handle, mSnapshotFrames);
    }
    if (!mMusicPath.empty()) ve_render_process_set_music_path(handle, mMusicPath, mMusicLoop);
    // From here to the loop-asset flag the values go in unconditionally, since their initial
    // values in the class are meaningful. The music loop flag is thus sent even without a music
    // path.
    ve_render_process_set_music_enable(handle, mMusicEnable);
    ve_render_process_set_music_volume(handle, mMusicVolume);
    ve_render_process_set_music_fadeout_duration(handle, mMusicFadeoutDuration);
    ve_render_process_set_music_loop(handle, mMusicLoop);
    ve_render_process_set_retain_audio_of_video(handle, mRetainAudioOfVideo);
    ve_render_process_set_loop_asset(handle, mLoopAsset);
    if (mEnableSourceManager) {
        ve_render_process_enable_source_manager(handle, mSourceManagerCacheSize);
    }
}

}  // namespace Server
}  // namespace Core
}  // namespace Quorvane
