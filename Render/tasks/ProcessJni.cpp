// JNI natives of the image and cut processes (class com.brightloom.vidir.VideoEngine)
// and the process-wide natives: logger, version and the template exception.
// Image and cut processes are addressed by decimal ids issued by a registry
// of live records, so a stale or unknown id is answered, never followed.
#include <jni.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/QVCommon.h"
#include "log/corelog.h"
#include "tasks/JniStrings.h"
#include "tasks/RenderCutProcess.h"
#include "tasks/RenderImageProcess.h"
#include "tasks/com_brightloom_vidir_VideoEngine.h"

using JniStrings::newString;
using JniStrings::readStringArray;
using JniStrings::readStrings;
using Quorvane::Core::QVVersion;
using Quorvane::Core::RenderCutFillType;
using Quorvane::Core::RenderCutTask;
using Quorvane::Core::RenderCutTaskType;
using Quorvane::Core::Watermark;

namespace {

// Slashes, not dots, as FindClass takes them. The two names are built in order of definition when
// the library loads, so the base has to stay above the name that is joined from it.
const std::string VeExceptionBase = "com/brightloom/vidir/exceptions/";
const std::string VeNotSupportedTplException = VeExceptionBase + "NotSupportedTemplateException";
const std::string VeNotSupportedTplMsg = "template not supported";

// What the Java side has set for one image process. The setters only fill these lists; nothing
// reaches the native process before nRenderImageProcessStart hands them over.
struct RenderImageProcessWrapper {
    // 0 until a start has filled it in.
    unsigned long mHandle = 0;
    std::vector<std::string> mImagePaths;
    std::string mOutputPath;
    std::vector<std::string> mFilterPaths;
    std::vector<Watermark> mWatermarks;
};

// One cut process: the task exists from creation on, while the handle stays 0 until
// nRenderCutProcessStart. The destructor reads the handle to tell who has to free the task, so
// exactly one of its two branches runs.
struct RenderCutProcessWrapper {
    explicit RenderCutProcessWrapper(RenderCutTask* task) : mTask(task) {}
    // The slot owns the task once a start has handed it over.
    ~RenderCutProcessWrapper() {
        if (mHandle)
            ve_render_cut_process_release(&mHandle);
        else
            delete mTask;
    }
    unsigned long mHandle = 0;
    // Still used by the setters after a start, though the slot owns it by then.
    RenderCutTask* mTask;
};

// Live records under decimal ids; 0 is never issued.
template <class Record>
class LiveRecords {
public:
    // Counter and map change under one lock, so two threads creating at once get different ids.
    // Ids run 1, 2, 3 and so on and are not reused after take(), which keeps an old id from
    // reaching a newer record.
    std::string add(Record* record) {
        std::lock_guard<std::mutex> lock(mLock);
        const unsigned long id = mNext++;
        mRecords[id] = record;
        return std::to_string(id);
    }
    // Null for an id that was never issued or is already taken. The record stays in the registry,
    // so callers must not delete it.
    Record* find(const std::string& id) {
        std::lock_guard<std::mutex> lock(mLock);
        // Only the leading digits count: "12abc" finds record 12, and text without digits gives 0,
        // which is never a key.
        auto it = mRecords.find(parse(id));
        return it == mRecords.end() ? nullptr : it->second;
    }
    // Finds and removes under the same lock, so of two callers with one id only the first gets the
    // record and the other gets null. Whoever gets it must delete it, as the map holds plain
    // pointers.
    Record* take(const std::string& id) {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mRecords.find(parse(id));
        if (it == mRecords.end()) return nullptr;
        Record* record = it->second;
        mRecords.erase(it);
        return record;
    }

private:
    // The leading decimal digits; 0 (invalid) without any.
    static unsigned long parse(const std::string& id) { return std::strtoul(id.c_str(), nullptr, 10); }

    std::mutex mLock;
    std::map<unsigned long, Record*> mRecords;
    unsigned long mNext = 1;
};

// The two registries count separately: the first image process and the first cut process both have
// the id "1". An id therefore only means something to the natives of its own kind.
LiveRecords<RenderImageProcessWrapper> gImageProcesses;
LiveRecords<RenderCutProcessWrapper> gCutProcesses;

// Null both for an id that cannot be read and for one without a live record; the callers answer
// the two cases alike.
RenderImageProcessWrapper* imageProcess(JNIEnv* env, jstring processId) {
    std::string id;
    if (!readStrings(env, {{processId, &id}})) return nullptr;
    return gImageProcesses.find(id);
}

RenderCutProcessWrapper* cutProcess(JNIEnv* env, jstring processId) {
    std::string id;
    if (!readStrings(env, {{processId, &id}})) return nullptr;
    return gCutProcesses.find(id);
}

// Runs store on the cut task of the id; answers 0, or `invalid` for an unknown id.
template <typename Store>
jint storeCut(JNIEnv* env, jstring processId, jint invalid, Store store) {
    // The lookup comes before the settings lock, so an unknown id is answered without waiting for
    // it.
    RenderCutProcessWrapper* wrapper = cutProcess(env, processId);
    if (!wrapper) return invalid;
    // Held for the whole of store, so several setters called in one store appear as one change to
    // other holders of this lock.
    std::lock_guard<std::mutex> lock(RenderCutProcess::settingsLock());
    store(*wrapper->mTask);
    return 0;
}

}  // namespace

// The class of the name, or java.lang.Exception when it cannot be found.
jclass createException(JNIEnv* env, const std::string& className) {
    // JNI does not allow FindClass while an exception is pending, so an earlier one is printed and
    // dropped first.
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    jclass found = env->FindClass(className.c_str());
    if (found) return found;
    // FindClass left a NoClassDefFoundError pending.
    env->ExceptionClear();
    // When this lookup fails too, the result is null and its own error stays pending.
    return env->FindClass("java/lang/Exception");
}

extern "C" {

// Answers the new id, or an empty string when the paths cannot be read. The record is registered
// only once it is complete, so no id ever leads to a half-filled one.
JNIEXPORT jstring JNICALL Java_com_brightloom_vidir_VideoEngine_nCreateRenderImageProcess(JNIEnv* env, jclass,
                                                                                          jobjectArray images,
                                                                                          jstring outputPath) {
    VELogInfo("Quorvane Core Version : %s", QVVersion().c_str());
    auto* wrapper = new RenderImageProcessWrapper();
    // Read straight into the record. The output path goes first, and when it fails the images are
    // not read at all.
    if (!readStrings(env, {{outputPath, &wrapper->mOutputPath}}) ||
        !readStringArray(env, images, wrapper->mImagePaths)) {
        delete wrapper;
        return newString(env, "");
    }
    return newString(env, gImageProcesses.add(wrapper));
}

// Answers 1 for an unreadable folder as well as for an unknown id. Filters keep the order of these
// calls, and one added after a start counts from the next start on.
JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderImageProcessAddFilter(JNIEnv* env, jclass,
                                                                                          jstring processId,
                                                                                          jstring filterDir) {
    std::string folder;
    if (!readStrings(env, {{filterDir, &folder}})) return 1;
    RenderImageProcessWrapper* wrapper = imageProcess(env, processId);
    if (!wrapper) return 1;
    wrapper->mFilterPaths.push_back(folder);
    return 0;
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderImageProcessAddWatermark(
    JNIEnv* env, jclass, jstring processId, jobjectArray files, jfloat x1, jfloat y1, jfloat x2, jfloat y2,
    jfloat x3, jfloat y3) {
    RenderImageProcessWrapper* wrapper = imageProcess(env, processId);
    if (!wrapper) return 1;
    Watermark w;
    // The watermark joins the list only after its files were read, so a failed call leaves the
    // list as it was.
    if (!readStringArray(env, files, w.mFiles)) return 1;
    w.mPosition.set(x1, y1);
    w.mTime.set(x2, y2);
    w.mScale.set(x3, y3);
    wrapper->mWatermarks.push_back(std::move(w));
    return 0;
}

// Answers 1 for an unknown id, 2 without filters, otherwise what the native start returns. The
// record keeps its paths, filters and watermarks, so a later start hands over all of them again,
// with those added since.
JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderImageProcessStart(JNIEnv* env, jclass,
                                                                                      jstring processId) {
    RenderImageProcessWrapper* wrapper = imageProcess(env, processId);
    if (!wrapper) return 1;
    // Checked before anything native is touched. Filters can be added but not removed, so 2 can
    // only come before the first one is added.
    if (wrapper->mFilterPaths.empty()) {
        VELogInfo("Empty filter paths");
        return 2;
    }
    // A second start replaces the native record of the first.
    ve_render_image_process_release(&wrapper->mHandle);
    const int created = ve_create_render_image_process(&wrapper->mHandle, wrapper->mImagePaths, wrapper->mOutputPath);
    VELogInfo("Start process  : start ret : %d : key %d ", created, 0);
    // Filters and watermarks belong to the handle just created, so they are set after the create
    // and before the start.
    ve_render_image_process_set_filters(&wrapper->mHandle, wrapper->mFilterPaths);
    if (!wrapper->mWatermarks.empty()) ve_render_image_process_set_watermarks(&wrapper->mHandle, wrapper->mWatermarks);
    return ve_render_image_process_start(&wrapper->mHandle);
}

JNIEXPORT void JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderImageProcessRelease(JNIEnv* env, jclass,
                                                                                        jstring processId) {
    std::string id;
    if (!readStrings(env, {{processId, &id}})) return;
    // take() rather than find(): a second release with the same id gets null and returns, so the
    // record is deleted once.
    RenderImageProcessWrapper* wrapper = gImageProcesses.take(id);
    if (!wrapper) return;
    // Unlike the cut record, this one has no destructor that releases the handle, so it must
    // happen before the delete.
    ve_render_image_process_release(&wrapper->mHandle);
    delete wrapper;
}

JNIEXPORT jstring JNICALL Java_com_brightloom_vidir_VideoEngine_nCreateRenderCutProcess(JNIEnv* env, jclass,
                                                                                        jstring sourcePath,
                                                                                        jstring outputPath,
                                                                                        jint type) {
    VELogInfo("Quorvane Core Version : %s", QVVersion().c_str());
    std::string source;
    std::string output;
    if (!readStrings(env, {{sourcePath, &source}, {outputPath, &output}})) return newString(env, "");
    auto* task = new RenderCutTask(source, output, static_cast<RenderCutTaskType>(type));
    // The cast accepts any number from Java, so the task itself judges its type, before it gets a
    // record or an id. Until then this function owns it and has to delete it.
    if (!task->isValidType()) {
        VELogError("Invalid render cut task type");
        delete task;
        return newString(env, "");
    }
    return newString(env, gCutProcesses.add(new RenderCutProcessWrapper(task)));
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderCutProcessSetSize(JNIEnv* env, jclass,
                                                                                      jstring processId, jint width,
                                                                                      jint height) {
    return storeCut(env, processId, -1, [&](RenderCutTask& t) { t.setSize(width, height); });
}

// Answers 1, not -1, for an unknown id, as nRenderCutProcessSetFillType does; the other cut
// setters answer -1. A 0 says that the setter ran, not what it made of the text.
JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderCutProcessSetBackgroundColor(JNIEnv* env, jclass,
                                                                                                 jstring processId,
                                                                                                 jstring color) {
    std::string text;
    if (!readStrings(env, {{color, &text}})) return 1;
    return storeCut(env, processId, 1, [&](RenderCutTask& t) { t.setBackgroundColor(text); });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderCutProcessSetFillType(JNIEnv* env, jclass,
                                                                                          jstring processId,
                                                                                          jint fillType) {
    return storeCut(env, processId, 1,
                    [&](RenderCutTask& t) { t.setFillType(static_cast<RenderCutFillType>(fillType)); });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderCutProcessSetTransform(
    JNIEnv* env, jclass, jstring processId, jint anchorX, jint anchorY, jint positionX, jint positionY, jfloat scale,
    jfloat rotation) {
    // One store for all four values: with a storeCut call for each, a holder of the settings lock
    // could see the new anchor with the old scale.
    return storeCut(env, processId, -1, [&](RenderCutTask& t) {
        t.setAnchor(static_cast<float>(anchorX), static_cast<float>(anchorY));
        t.setPosition(static_cast<float>(positionX), static_cast<float>(positionY));
        t.setScale(scale);
        t.setRotation(rotation);
    });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderCutProcessSetStartTime(JNIEnv* env, jclass,
                                                                                           jstring processId,
                                                                                           jfloat seconds) {
    return storeCut(env, processId, -1, [&](RenderCutTask& t) { t.setStartTime(seconds); });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderCutProcessSetDuration(JNIEnv* env, jclass,
                                                                                          jstring processId,
                                                                                          jfloat seconds) {
    return storeCut(env, processId, -1, [&](RenderCutTask& t) { t.setDuration(seconds); });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderCutProcessSetBitrateControl(JNIEnv* env, jclass,
                                                                                                jstring processId,
                                                                                                jfloat factor) {
    return storeCut(env, processId, -1, [&](RenderCutTask& t) { t.setBitrateControl(factor); });
}

JNIEXPORT jint JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderCutProcessStart(JNIEnv* env, jclass,
                                                                                    jstring processId) {
    RenderCutProcessWrapper* wrapper = cutProcess(env, processId);
    if (!wrapper) return -1;
    // Fills in mHandle from the task. From a handle other than 0 on, the record's destructor
    // releases the slot instead of deleting the task, so both must not be done by hand here.
    ve_create_render_cut_process_from_cut_task(&wrapper->mHandle, wrapper->mTask);
    return ve_render_cut_process_start(&wrapper->mHandle);
}

JNIEXPORT void JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderCutProcessRelease(JNIEnv* env, jclass,
                                                                                      jstring processId) {
    std::string id;
    if (!readStrings(env, {{processId, &id}})) return;
    RenderCutProcessWrapper* wrapper = gCutProcesses.take(id);
    if (!wrapper) return;
    // The destructor does the rest: after a start it releases the slot, and for a process that was
    // never started it deletes the task.
    delete wrapper;
    VELogDebug("RenderCutProcessWrapper release");
}

JNIEXPORT void JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessInitLogger(JNIEnv*, jclass) {
    initLogger();
}

JNIEXPORT void JNICALL Java_com_brightloom_vidir_VideoEngine_nRenderProcessSetLoggerLevel(JNIEnv*, jclass,
                                                                                          jint level) {
    setLoggerLevel(level);
}

JNIEXPORT jstring JNICALL Java_com_brightloom_vidir_VideoEngine_nCoreVersion(JNIEnv* env, jclass) {
    return newString(env, QVVersion());
}

// The exception is only left pending here; Java sees it thrown when this native returns.
JNIEXPORT void JNICALL Java_com_brightloom_vidir_VideoEngine_nThrowException(JNIEnv* env, jclass) {
    jclass type = createException(env, VeNotSupportedTplException);
    // Without a class the error of the failed lookup is still pending, so Java gets that one
    // instead.
    if (type) env->ThrowNew(type, VeNotSupportedTplMsg.c_str());
}

}  // extern "C"
