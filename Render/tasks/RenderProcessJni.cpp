// JNI natives of the render process (class com.brightloom.vidir.VideoEngine):
// options are collected in a wrapper under a render id and pushed through the
// native render-process API at the start.
#include <jni.h>

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/QVCommon.h"
#include "log/corelog.h"
#include "tasks/JniStrings.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessWrapper.h"
#include "tasks/RenderTaskHolder.h"
#include "tasks/RenderedInfoJson.h"
#include "tasks/TaskPreparation.h"
#include "tasks/com_brightloom_vidir_VideoEngine.h"

using Quorvane::Core::QVVersion;
using Quorvane::Core::Server::RenderProcessWrapper;
using Quorvane::Core::Server::RenderTaskHolder;

namespace {

using JniStrings::newString;
using JniStrings::readString;
using JniStrings::readStringArray;
using JniStrings::readStrings;
using JniStrings::StringArg;

// The wrapper of a render id, kept from being freed (by a release on another
// thread) while the native works on it; empty, logged, for an unknown id.
class WrapperUse {
public:
    // Each successful acquire is paired with the unuse in the destructor, so every early return of
    // a native gives the wrapper back.
    explicit WrapperUse(const std::string& renderId)
        : mWrapper(RenderTaskHolder::acquire(renderId)) {
        if (!mWrapper) VELogError("Invalid RenderId %s", renderId.c_str());
    }
    // Also runs after a failed lookup, and unuse is then handed null.
    ~WrapperUse() { RenderTaskHolder::unuse(mWrapper); }
    // A copy would call unuse a second time for a single acquire, so copying is ruled out.
    WrapperUse(const WrapperUse&) = delete;
    WrapperUse& operator=(const WrapperUse&) = delete;
    explicit operator bool() const { return mWrapper != nullptr; }
    // Has no null check of its own: test the object as a bool before the first use.
    RenderProcessWrapper* operator->() const { return mWrapper; }
    RenderProcessWrapper& operator*() const { return *mWrapper; }

private:
    RenderProcessWrapper* mWrapper;
};

// The shared road of the setters: read the render id and the other strings,
// find the wrapper, store. 0, or -1 when a read or the lookup fails.
template <typename Store>
jint storeSetting(JNIEnv* env, jstring renderId, std::initializer_list<StringArg> others,
                  Store store) {
    // Strings are read before the wrapper is looked up and locked, so a failed read changes no
    // option and no JNI string work happens under the lock. The entries of others point at the
    // caller's strings, which are therefore filled by the time store runs.
    std::string id;
    if (!readStrings(env, {{renderId, &id}})) return -1;
    if (!readStrings(env, others)) return -1;
    WrapperUse wrapper(id);
    if (!wrapper) return -1;
    // Declared after the wrapper use, so it is destroyed first: the mutex lives inside the wrapper
    // and must be unlocked before unuse may let the wrapper go.
    std::lock_guard<std::mutex> lock(wrapper->mOptionsLock);
    store(*wrapper);
    return 0;
}

template <typename Store>
jint storeSetting(JNIEnv* env, jstring renderId, Store store) {
    // The empty list picks the overload above, for settings that carry no string besides the
    // render id.
    return storeSetting(env, renderId, {}, store);
}

// A stored JSON text that does not parse makes the setter answer 20004.
jint jsonSetting(jint stored, const std::string& text, const char* input, bool luaData = false) {
    // A failed store is passed on as it is, because the text may then never have been read. The
    // parse check comes after the store and does not undo it, so 20004 speaks of a text that the
    // wrapper already holds.
    if (stored != 0) return stored;
    return Quorvane::Core::TaskPreparation::checkCallerJson(text, input, luaData) ? 0 : VE_ERROR_JSON;
}

// The render id of a query, start or release; empty (logged) when unreadable.
std::string readRenderId(JNIEnv* env, jstring renderId) {
    std::string id;
    // Callers take the empty string as failure, so an id that really is empty is turned away in
    // the same manner as an unreadable one.
    if (!readStrings(env, {{renderId, &id}})) return "";
    return id;
}


RenderProcessWrapper* newWrapper(const std::string& templatePath, const std::string& outputPath,
                                 int clipProcess, jint key) {
    // Only collects the arguments; the native record is made later, by the start. clipProcess is 0
    // for a template render and 1 for a blank clip.
    auto* wrapper = new RenderProcessWrapper();
    wrapper->mTemplatePath = templatePath;
    wrapper->mOutputPath = outputPath;
    wrapper->mClipProcess = clipProcess;
    wrapper->mCreatedTime = time(nullptr);
    wrapper->mKey = static_cast<int64_t>(key);
    return wrapper;
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_com_brightloom_vidir_VideoEngine_nCreateRenderProcess(
    JNIEnv* env, jclass, jstring templatePath, jstring outputPath, jint key) {
    VELogInfo("Quorvane Core Version : %s", QVVersion().c_str());
    std::string tpl, out;
    // Java gets an empty id instead of an error code when a path cannot be read, and nothing is
    // registered in that case.
    if (!readStrings(env, {{templatePath, &tpl}, {outputPath, &out}})) return newString(env, "");
    return newString(env, RenderTaskHolder::addRender(newWrapper(tpl, out, 0, key)));
}

JNIEXPORT jstring JNICALL Java_com_brightloom_vidir_VideoEngine_nCreateRenderClipProcess(
    JNIEnv* env, jclass, jstring outputPath, jint key) {
    VELogInfo("Quorvane Core Version : %s", QVVersion().c_str());
    std::string out;
    if (!readStrings(env, {{outputPath, &out}})) return newString(env, "");
    // A blank clip has no template, so its path is empty and the clip flag is 1. Its size and
    // frame rate come from nRenderClipProcessSetParams.
    return newString(env, RenderTaskHolder::addRender(newWrapper("", out, 1, key)));
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderClipProcessSetParams(
    JNIEnv* env, jclass, jstring renderId, jint width, jint height, jfloat fps) {
    // Capturing by reference is sound here and in the setters below, since storeSetting calls the
    // function before it returns and does not keep it. The three values change under one hold of
    // the options lock.
    return storeSetting(env, renderId, [&](RenderProcessWrapper& w) {
        w.mClipWidth = width;
        w.mClipHeight = height;
        w.mClipFps = fps;
    });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetReplaceableJson(
    JNIEnv* env, jclass, jstring renderId, jstring json) {
    std::string text;
    // jsonSetting takes text by reference and its body runs only after storeSetting has returned,
    // so it checks the filled string even though both appear in one call. The other JSON setters
    // rely on the same order.
    return jsonSetting(storeSetting(env, renderId, {{json, &text}},
                                    [&](RenderProcessWrapper& w) { w.mReplaceableJson = text; }),
                       text, "replaceable JSON");
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetReplaceableFiles(
    JNIEnv* env, jclass, jstring renderId, jobjectArray paths) {
    std::string id;
    if (!readStrings(env, {{renderId, &id}})) return -1;
    // The wrapper is found before the array is read, so an unknown id costs no array copy. The
    // array goes into a local list first, and a failed read leaves the stored files as they were.
    WrapperUse wrapper(id);
    if (!wrapper) return -1;
    std::vector<std::string> files;
    if (!readStringArray(env, paths, files)) return -1;
    std::lock_guard<std::mutex> lock(wrapper->mOptionsLock);
    // Adds to the list instead of replacing it: a call with two files followed by a call with
    // three leaves five, in call order.
    wrapper->mReplaceableFiles.insert(wrapper->mReplaceableFiles.end(), files.begin(), files.end());
    return 0;
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetDynamicAdaptVideo(
    JNIEnv* env, jclass, jstring renderId, jboolean adapt) {
    return storeSetting(env, renderId,
                        [&](RenderProcessWrapper& w) { w.mDynamicAdaptVideo = adapt == JNI_TRUE; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetDynamicSubFiles(
    JNIEnv* env, jclass, jstring renderId, jstring json) {
    std::string text;
    return jsonSetting(storeSetting(env, renderId, {{json, &text}},
                                    [&](RenderProcessWrapper& w) { w.mDynamicSubFiles = text; }),
                       text, "dynamic sub-file JSON");
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetDynamicSubTexts(
    JNIEnv* env, jclass, jstring renderId, jstring json) {
    std::string text;
    return jsonSetting(storeSetting(env, renderId, {{json, &text}},
                                    [&](RenderProcessWrapper& w) { w.mDynamicSubTexts = text; }),
                       text, "dynamic sub-text JSON");
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetAssetPath(
    JNIEnv* env, jclass, jstring renderId, jstring dir) {
    std::string text;
    return storeSetting(env, renderId, {{dir, &text}},
                        [&](RenderProcessWrapper& w) { w.mAssetPath = text; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetVuzoVorudivPath(
    JNIEnv* env, jclass, jstring renderId, jstring dir) {
    std::string text;
    return storeSetting(env, renderId, {{dir, &text}},
                        [&](RenderProcessWrapper& w) { w.mVuzoVorudivPath = text; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetDrawTextMode(
    JNIEnv* env, jclass, jstring renderId, jint mode) {
    // The mode is kept as given, so 5 stays 5 in the wrapper; folding non-zero values to 1 is the
    // work of ve_render_process_set_draw_text_mode.
    return storeSetting(env, renderId, [&](RenderProcessWrapper& w) { w.mDrawTextMode = mode; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetFontDirPath(
    JNIEnv* env, jclass, jstring renderId, jstring dir) {
    std::string text;
    return storeSetting(env, renderId, {{dir, &text}},
                        [&](RenderProcessWrapper& w) { w.mFontDir = text; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetMusicFile(
    JNIEnv* env, jclass, jstring renderId, jstring path, jboolean loop) {
    std::string text;
    // Path and loop flag are stored together. nRenderProcessSetMusicLoop writes the same flag, so
    // whichever of the two is called last decides.
    return storeSetting(env, renderId, {{path, &text}}, [&](RenderProcessWrapper& w) {
        w.mMusicPath = text;
        w.mMusicLoop = loop == JNI_TRUE;
    });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetMusicEnable(
    JNIEnv* env, jclass, jstring renderId, jboolean enable) {
    return storeSetting(env, renderId,
                        [&](RenderProcessWrapper& w) { w.mMusicEnable = enable == JNI_TRUE; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetMusicLoop(
    JNIEnv* env, jclass, jstring renderId, jboolean loop) {
    return storeSetting(env, renderId,
                        [&](RenderProcessWrapper& w) { w.mMusicLoop = loop == JNI_TRUE; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetMusicVolume(
    JNIEnv* env, jclass, jstring renderId, jfloat volume) {
    return storeSetting(env, renderId, [&](RenderProcessWrapper& w) { w.mMusicVolume = volume; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetMusicFadeoutDuration(
    JNIEnv* env, jclass, jstring renderId, jint seconds) {
    return storeSetting(env, renderId,
                        [&](RenderProcessWrapper& w) { w.mMusicFadeoutDuration = seconds; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetRetainAudioOfVideo(
    JNIEnv* env, jclass, jstring renderId, jboolean retain) {
    return storeSetting(env, renderId, [&](RenderProcessWrapper& w) {
        w.mRetainAudioOfVideo = retain == JNI_TRUE;
    });
}

JNIEXPORT jstring JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessAddAudioTrack(
    JNIEnv* env, jclass, jstring renderId, jstring path, jboolean loop, jfloat inPoint,
    jfloat duration, jfloat startTime, jfloat endTime, jfloat volume) {
    std::string id;
    // Failures answer an empty string here, not -1, because the result is a track id.
    if (!readStrings(env, {{renderId, &id}})) return newString(env, "");
    WrapperUse wrapper(id);
    if (!wrapper) return newString(env, "");
    std::string file;
    if (!readStrings(env, {{path, &file}})) return newString(env, "");
    Quorvane::Public::AudioTrackInfo track;
    track.filePath = file;
    track.inPoint = inPoint;
    track.duration = duration;
    track.startTime = startTime;
    track.endTime = endTime;
    track.volume = volume;
    track.loop = loop == JNI_TRUE;
    // The Java call has no arguments for fades or repetition, so tracks added this way get none.
    track.fadeInDuration = 0.0f;
    track.fadeOutDuration = 0.0f;
    track.repeatToFill = false;
    const std::string trackId = RenderTaskHolder::generateID();
    std::lock_guard<std::mutex> lock(wrapper->mOptionsLock);
    // The track was filled as a local, so the options lock is needed only from the append on.
    // Calling again adds another track and replaces none.
    wrapper->mAudioTracks.push_back(track);
    return newString(env, trackId);
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetScript(
    JNIEnv* env, jclass, jstring renderId, jstring mainFile, jstring luaDir, jstring luaData) {
    std::string main, dir, data;
    // The three strings are read before the first is stored, so one unreadable string leaves the
    // previous script whole. Only the data is checked as JSON, with the Lua flag set; the main
    // file and the folder are stored without a check here.
    return jsonSetting(storeSetting(env, renderId, {{mainFile, &main}, {luaDir, &dir}, {luaData, &data}},
                                    [&](RenderProcessWrapper& w) {
                                        w.mLuaMainFile = main;
                                        w.mLuaDir = dir;
                                        w.mLuaData = data;
                                    }),
                       data, "Lua data", true);
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessAddWatermark(
    JNIEnv* env, jclass, jstring renderId, jobjectArray files, jfloat x1, jfloat y1, jfloat x2,
    jfloat y2, jfloat x3, jfloat y3) {
    std::string id;
    if (!readStrings(env, {{renderId, &id}})) return -1;
    WrapperUse wrapper(id);
    if (!wrapper) return -1;
    Quorvane::Core::Watermark watermark;
    // Reads straight into the local watermark, so a failed read drops it and the wrapper's list
    // stays as it was.
    if (!readStringArray(env, files, watermark.mFiles)) return -1;
    // The six numbers are taken in pairs, in the order in which ve_render_process_add_watermark
    // lists position, start with duration, and scale.
    watermark.mPosition = Quorvane::Core::Vec2(x1, y1);
    watermark.mTime = Quorvane::Core::Vec2(x2, y2);
    watermark.mScale = Quorvane::Core::Vec2(x3, y3);
    std::lock_guard<std::mutex> lock(wrapper->mOptionsLock);
    wrapper->mWatermarks.push_back(watermark);
    return 0;
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetBitrateControl(
    JNIEnv* env, jclass, jstring renderId, jfloat factor) {
    return storeSetting(env, renderId, [&](RenderProcessWrapper& w) { w.mBitrateControl = factor; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetOutputRatio(
    JNIEnv* env, jclass, jstring renderId, jint percent) {
    return storeSetting(env, renderId, [&](RenderProcessWrapper& w) { w.mOutputRatio = percent; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetAssetLoop(
    JNIEnv* env, jclass, jstring renderId, jboolean loop) {
    return storeSetting(env, renderId,
                        [&](RenderProcessWrapper& w) { w.mLoopAsset = loop == JNI_TRUE; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessEnableSourceManager(
    JNIEnv* env, jclass, jstring renderId, jboolean enable) {
    // Switches the manager only; its size is a separate option, so the two calls may come in
    // either order.
    return storeSetting(env, renderId, [&](RenderProcessWrapper& w) {
        w.mEnableSourceManager = enable == JNI_TRUE;
    });
}

JNIEXPORT jint JNICALL
Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetSourceManagerCacheSize(JNIEnv* env, jclass,
                                                                              jstring renderId,
                                                                              jint mebibytes) {
    return storeSetting(env, renderId, [&](RenderProcessWrapper& w) {
        // Widened before the multiplication, because 2048 MiB is already 2147483648 bytes, one
        // more than a 32-bit int holds. 300 gives 314572800, the default in RenderProcessData.
        w.mSourceManagerCacheSize = static_cast<int64_t>(mebibytes) * 1048576;
    });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetSnapShotPath(
    JNIEnv* env, jclass, jstring renderId, jstring dir) {
    std::string text;
    return storeSetting(env, renderId, {{dir, &text}},
                        [&](RenderProcessWrapper& w) { w.mSnapshotDir = text; });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetSnapShotFrames(
    JNIEnv* env, jclass, jstring renderId, jintArray frames) {
    std::string id;
    if (!readString(env, renderId, id)) {
        VELogError("Jni get string parameters error");
        return -1;
    }
    // A null array must not reach JNI, and GetIntArrayElements itself returns null when it fails,
    // so one test below covers both cases.
    jint* elements = frames ? env->GetIntArrayElements(frames, nullptr) : nullptr;
    if (!elements) {
        VELogError("Jni get array parameters error");
        return -1;
    }
    const jsize length = env->GetArrayLength(frames);
    std::vector<int> list;
    for (jsize i = 0; i < length; ++i) {
        VELogInfo("get snap frame %d", static_cast<int>(elements[i]));
        list.push_back(elements[i]);
    }
    // Released before the wrapper lookup, so the early return for an unknown id cannot leave the
    // elements pinned. Mode 0 copies back and frees, which changes nothing as the elements were
    // only read.
    env->ReleaseIntArrayElements(frames, elements, 0);
    WrapperUse wrapper(id);
    if (!wrapper) return -1;
    std::lock_guard<std::mutex> lock(wrapper->mOptionsLock);
    // Replaces the earlier list, unlike the replaceable files; an empty array therefore clears it.
    wrapper->mSnapshotFrames = list;
    return 0;
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessStart(
    JNIEnv* env, jclass, jstring renderId) {
    const std::string id = readRenderId(env, renderId);
    if (id.empty()) return -1;
    // Held for the whole render, so a release from another thread cannot free the wrapper before
    // this call is done.
    WrapperUse wrapper(id);
    if (!wrapper) return -1;
    // Test and claim are one atomic step: of two threads starting the same id, one sees false and
    // goes on, the other sees true and gets -1.
    if (wrapper->mStartRunning.exchange(true)) {
        VELogError("RenderId %s is already running: the second start is refused", id.c_str());
        return -1;
    }
    // Must follow the claim above, since it works on the wrapper's single handle, which a start
    // already under way is using.
    wrapper->createNativeRecord();
    // Blocks until the child has ended. No callback is passed, so Java follows the render by
    // calling the query natives from another thread.
    const int result = ve_render_process_start(&wrapper->mHandle, nullptr);
    // Cleared once the child is gone, whatever the result, so the same id can be started again.
    wrapper->mStartRunning.store(false);
    return result;
}

JNIEXPORT jstring JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessStatus(
    JNIEnv* env, jclass, jstring renderId) {
    const std::string id = readRenderId(env, renderId);
    if (id.empty()) return newString(env, "");
    WrapperUse wrapper(id);
    if (!wrapper) return newString(env, "");
    // Takes neither the options lock nor the start claim, so it can answer while
    // nRenderProcessStart is blocked on the same wrapper.
    const char* status = ve_render_process_status(&wrapper->mHandle);
    // The status is null on an empty slot, which Java sees as an empty string, the same answer as
    // for an unknown id.
    return newString(env, status ? status : "");
}

JNIEXPORT jfloat JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessProgress(
    JNIEnv* env, jclass, jstring renderId) {
    const std::string id = readRenderId(env, renderId);
    // The same value as a render that has made no progress, so 0 alone does not tell Java that the
    // id is bad.
    if (id.empty()) return 0.0f;
    WrapperUse wrapper(id);
    if (!wrapper) return 0.0f;
    return ve_render_process_progress(&wrapper->mHandle);
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessError(
    JNIEnv* env, jclass, jstring renderId) {
    const std::string id = readRenderId(env, renderId);
    // -1 is also the code of a child that ended without a result, so a caller cannot tell the two
    // apart by the number.
    if (id.empty()) return -1;
    WrapperUse wrapper(id);
    if (!wrapper) return -1;
    return ve_render_process_error(&wrapper->mHandle);
}

JNIEXPORT jstring JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessRenderedInfo(
    JNIEnv* env, jclass, jstring renderId) {
    const std::string id = readRenderId(env, renderId);
    if (id.empty()) return newString(env, "");
    WrapperUse wrapper(id);
    if (!wrapper) return newString(env, "");
    // Built from a copy of the map, so entries that arrive meanwhile do not disturb the
    // conversion; they show up in the next query.
    const std::string json = renderedInfoJson(ve_render_process_rendered_info(&wrapper->mHandle));
    VELogInfo("%s", json.c_str());
    return newString(env, json);
}

JNIEXPORT void JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessRelease(
    JNIEnv* env, jclass, jstring renderId) {
    const std::string id = readRenderId(env, renderId);
    if (id.empty()) return;
    // Removes the id at once; a start or query still working on the wrapper
    // keeps it (and the native record) until it is done.
    RenderProcessWrapper* wrapper = RenderTaskHolder::retire(id);
    // A second release of the same id ends here, since the first has already removed it, and the
    // native record is not released twice.
    if (!wrapper) {
        VELogError("Invalid RenderId %s", id.c_str());
        return;
    }
    // The cast may cut a 64-bit address down to 32 bits; the number is only logged.
    VELogInfo("Destroy RenderId %s | %u", id.c_str(),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(&wrapper->mHandle)));
    // Empties the slot and drops the live set's hold on the record; a start or query that already
    // found the record keeps its own reference.
    ve_render_process_release(&wrapper->mHandle);
    // Has to come last, because mHandle is a member of the wrapper and the wrapper may be gone
    // after this call.
    RenderTaskHolder::unuse(wrapper);
}

}  // extern "C"
