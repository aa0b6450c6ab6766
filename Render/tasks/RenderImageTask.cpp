/*
 * Turns a batch of still images into files, with filter templates and watermarks applied. commit
 * weeds out images that cannot be used, then prepares one of two routes: colour look-ups applied
 * straight to decoded pixels, or a GL scene in which image i fills frame i. start refuses a batch
 * it must not write, then follows the route commit left behind, so commit has to come first. Both
 * routes write through writeImage and end in finish, which settles the error code and the
 * delegate's last call. Unreadable images are skipped but still fail the batch as a whole.
 */
#include "tasks/RenderImageTask.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "foundation/FileManager.h"
#include "foundation/Unique.h"
#include "gl/Driver.h"
#include "gl/GLFrameRead.h"
#include "log/corelog.h"
#include "media/ImageLoader.h"
#include "media/JpegWriter.h"
#include "project/Config.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "replace/FilterManager.h"
#include "replace/RenderContext.h"
#include "tasks/TaskResult.h"

namespace Quorvane {
namespace Core {

namespace {

// The rate only spaces the images on the timeline: each takes one frame, so image 3 starts at 3/30
// s and lasts 1/30 s.
constexpr float kImageFrameRate = 30.0f;

// The match is exact and the list is lower case, so the suffix has to come from getSuffix, which
// lowers it.
bool acceptedSuffix(const std::string& suffix) {
    static const char* const kAccepted[] = {"png", "jpg", "jpeg", "psd", "bmp", "tga"};
    return std::any_of(std::begin(kAccepted), std::end(kAccepted),
                       [&](const char* s) { return suffix == s; });
}

// Loads the filter templates into the scene; a folder that is missing or
// holds no filter template is named in an ERROR; false then.
bool loadFilters(RenderContext* context, const std::vector<std::pair<std::string, std::string>>& filters,
                 std::vector<Config*>& configs) {
    // A bad folder does not stop the loop, so one run names every unusable filter in the log.
    bool usable = true;
    for (const auto& filter : filters) {
        // The config joins configs before the filter is tried, so the task frees it in clearScene
        // even when the template is rejected.
        auto* config = new Config(filter.first);
        configs.push_back(config);
        if (!context->filterManager()->addFilter(config, 0.0f, 0.0f).empty()) continue;
        usable = false;
        if (!FileManager::isDirectory(filter.first))
            VELogError("Filter folder %s does not exist", filter.first.c_str());
        else
            VELogError("Filter folder %s holds no valid filter template", filter.first.c_str());
    }
    return usable;
}

// An output that would replace an input (an image or a watermark file) is
// named in an ERROR; false then.
bool outputsSpareInputs(const std::vector<std::string>& images,
                        const std::vector<std::pair<Watermark, std::string>>& watermarks,
                        const std::string& outputDir) {
    // Each output is held against all inputs, not just its own image: a.psd is written as a.png,
    // which may be another picture of the batch or a watermark file.
    std::vector<std::string> inputs = images;
    for (const auto& watermark : watermarks)
        inputs.insert(inputs.end(), watermark.first.mFiles.begin(), watermark.first.mFiles.end());
    for (const std::string& path : images) {
        const std::string out = RenderImageTask::outputFileName(outputDir, path);
        for (const std::string& input : inputs) {
            if (!FileManager::sameFile(out, input)) continue;
            VELogError("Image output %s would replace the input %s; the batch is refused and nothing is written",
                       out.c_str(), input.c_str());
            return false;
        }
    }
    return true;
}

// The name of the file image `index` of a batch tagged `tag` is written into first.
std::string partName(const std::string& tag, size_t index) {
    // The index keeps the names of one batch apart and the tag keeps batches apart: tag T and
    // index 2 give qv-T-2.part.
    return "qv-" + tag + "-" + std::to_string(index) + ".part";
}

}  // namespace

RenderImageTask::RenderImageTask(const std::vector<std::string>& imagePaths, const std::string& outputDir)
    : mImagePaths(imagePaths), mOutputDir(outputDir) {}

// Both arguments are ignored and the image list stays empty, so commit returns at once and start
// answers false.
RenderImageTask::RenderImageTask(const std::string&, const std::string&) {}

// The scene goes first because it was built on the GL context; only then are the configs freed and
// the context given back.
RenderImageTask::~RenderImageTask() {
    clearScene();
    for (Config* sticker : mStickerConfigs) delete sticker;
    mStickerConfigs.clear();
    delete mImageConfig;
    mImageConfig = nullptr;
    if (mGLContext) {
        GLFinishDrawing();
        GLContextDoneUse(mGLContext);
        mGLContext = nullptr;
    }
}

// The context is deleted before the filter configs because its filter manager still points at
// them. The GL context and mImageConfig stay, so a second commit can reuse the former and replace
// the latter.
void RenderImageTask::clearScene() {
    delete mContext;
    mContext = nullptr;
    for (Config* c : mFilterConfigs) delete c;
    mFilterConfigs.clear();
}

// Out-of-range values are pulled to the nearest end: 0 becomes 1 and 250 becomes 100.
void RenderImageTask::setJpgQuality(int quality) { mJpgQuality = std::min(100, std::max(1, quality)); }

// Only raises a flag that the image loops read after each image, so the picture in progress is
// still completed. A request made before start has no effect, since start clears the flag.
void RenderImageTask::cancel() {
    if (isRendering()) mCancelled = true;
}

// Everything after the last dot of the whole path counts, so "/a.b/c" yields "b/c", which
// acceptedSuffix turns down. The cast to unsigned char is needed because tolower is undefined for
// negative values, which bytes of non-ASCII names can be. The bool is not used.
std::string RenderImageTask::getSuffix(const std::string& path, bool&) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return "";
    std::string suffix = path.substr(dot + 1);
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix;
}

// Expects a lower-case suffix. A psd comes out as png, and whatever is not listed, jpg and jpeg
// included, comes out as jpg.
std::string RenderImageTask::outputExtension(const std::string& suffix) {
    if (suffix == "png" || suffix == "psd") return ".png";
    if (suffix == "bmp") return ".bmp";
    if (suffix == "tga") return ".tga";
    return ".jpg";
}

std::string RenderImageTask::outputFileName(const std::string& outputDir, const std::string& imagePath) {
    bool unused = false;
    return outputDir + FileManager::getOsSeparator() + FileManager::getFileName(imagePath, false) +
           outputExtension(getSuffix(imagePath, unused));
}

// Lets a caller know the intermediate names before the task runs, so that it can remove them after
// a crash. The index is the position in the list given here; writeImage counts in mImagePaths
// after commit has dropped entries, so its index for the same image can be lower. Without a tag
// there are no such names.
std::vector<std::string> RenderImageTask::partFiles(const std::vector<std::string>& imagePaths,
                                                   const std::string& outputDir, const std::string& tag) {
    std::vector<std::string> parts;
    if (tag.empty()) return parts;
    for (size_t i = 0; i < imagePaths.size(); ++i)
        parts.push_back(FileManager::folderOf(FileManager::pathToOpen(outputFileName(outputDir, imagePaths[i]))) +
                        partName(tag, i));
    return parts;
}

// Has three outcomes. False means the file is missing, of another format or too large; true with a
// size means usable; true with 0 by 0 means an accepted file whose header could not be read, which
// commit records as unreadable.
bool RenderImageTask::checkImage(const std::string& path, int& width, int& height) {
    width = 0;
    height = 0;
    bool unused = false;
    if (!FileManager::isFile(path) || !FileManager::exist(path)) {
        VELogWarn("图片：%s 不存在", path.c_str());
        return false;
    }
    if (!acceptedSuffix(getSuffix(path, unused))) {
        VELogWarn("图片：%s 不支持的格式或无后缀名", path.c_str());
        return false;
    }
    if (!ImageLoader::instance()->getImageInfo(path, width, height)) width = height = 0;
    // The limit itself is allowed; one pixel more on either side is refused.
    if (width > kMaxImageSize || height > kMaxImageSize) {
        VELogWarn("图片：%s 大小：[%d,%d] 超过了最大值:%d", path.c_str(), width, height, kMaxImageSize);
        return false;
    }
    return true;
}

// Can be called again: the old scene is dropped and a new one built. Where it returns early
// without a scene or look-ups, start answers false.
void RenderImageTask::commit() {
    if (mContext) clearScene();
    if (mImagePaths.empty()) return;

    int maxWidth = 0;
    int maxHeight = 0;
    for (auto it = mImagePaths.begin(); it != mImagePaths.end();) {
        int w = 0;
        int h = 0;
        // Announced before the file is opened. The image process stores it in the ledger it shares
        // with its parent, so if decoding kills the child, the parent knows which image to leave
        // out.
        workingOn(*it);
        if (!checkImage(*it, w, h)) {
            it = mImagePaths.erase(it);
            continue;
        }
        if (w <= 0 || h <= 0) {
            VELogError("Image %s cannot be read as a picture; nothing is written for it", it->c_str());
            // Images refused by checkImage vanish from the batch with a warning, but those kept in
            // mUnreadable make finish report failure even if all others are written.
            mUnreadable.push_back(*it);
            it = mImagePaths.erase(it);
            continue;
        }
        // Width and height grow separately so that every image fits: 4000x100 and 100x3000 give a
        // 4000x3000 composition.
        maxWidth = std::max(maxWidth, w);
        maxHeight = std::max(maxHeight, h);
        ++it;
    }
    // The empty path takes the announcement back, so a later crash is not blamed on the last image
    // checked.
    workingOn(std::string());
    mLookUps.clear();
    mFilterInvalid = false;
    mFilterLeftOut = false;
    if (maxWidth == 0 || maxHeight == 0) return;
    // The route without GL needs all of this: no watermark, only opaque photos, and filters that
    // read can express as look-ups. The read comes last because it fills mLookUps, and a non-empty
    // mLookUps is what makes start choose lookUpImages.
    if (mLooksUpWithoutDrawing && mWatermarks.empty() &&
        std::all_of(mImagePaths.begin(), mImagePaths.end(), ImageLookUps::isOpaquePhoto) &&
        ImageLookUps::read(mFilters, mLookUps)) {
        VELogInfo("Render image task: %d photo(s) through %d look-up filter(s), worked out without drawing",
                  static_cast<int>(mImagePaths.size()), static_cast<int>(mLookUps.size()));
        return;
    }

    delete mImageConfig;
    mImageConfig = new Config(maxWidth, maxHeight, kImageFrameRate, mImagePaths.size(), "images", kCustomTemplate);
    // The scene is built on the GL context it is drawn with.
    if (!mGLContext) {
        mGLContext = GLContextGet(maxWidth, maxHeight, nullptr);
        if (!mGLContext || !GLContextMakeCurrent(mGLContext)) {
            VELogError("Render image task could not bring up the GL context (%dx%d)", maxWidth, maxHeight);
            if (mGLContext) GLContextDoneUse(mGLContext);
            mGLContext = nullptr;
            return;
        }
    }
    mContext = new RenderContext(mImageConfig, true, 0, -1);
    mContext->setGLContext(mGLContext);

    unsigned long added = 0;
    // Runs parallel to mImagePaths, so start can find the source of image i by its index.
    mImageKeys.assign(mImagePaths.size(), std::string());
    for (size_t i = 0; i < mImagePaths.size(); ++i) {
        const std::string& path = mImagePaths[i];
        if (!FileManager::isFile(path)) continue;
        workingOn(path);
        const std::string key = mContext->createAVFileSource(path, Unique::GenerateID(), 0.0f, "");
        mImageKeys[i] = key;
        auto* layer = new RenderAVLayer(mContext);
        layer->setSourceID(key, true);
        // Image i is visible in frame i alone, which is why the loop in start must step the scene
        // once per image, skipped ones included.
        layer->setLayerInPoint(TimeUnit(static_cast<long long>(i), kImageFrameRate));
        layer->setLayerDuration(TimeUnit(1, kImageFrameRate));
        layer->setTransformAtTime(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f),
                                  Vec3(1.0f, 1.0f, 1.0f), 0);
        mContext->addLayer(layer, false, kLayerGroupContent);
        layer->contentLoaded();
        ++added;
    }
    workingOn(std::string());
    mContext->setCompDuration(added);

    // The result is only remembered here; start is where an invalid filter stops the batch before
    // any image is written.
    mFilterInvalid = !loadFilters(mContext, mFilters, mFilterConfigs);
    mFilterLeftOut = !mContext->filterManager()->leftOutLookUps().empty();
    for (const auto& watermark : mWatermarks) {
        const Watermark& w = watermark.first;
        mContext->addWatermark(w.mFiles, w.mPosition, w.mTime, w.mScale);
    }
}

// Stretches each filter over an image of w by h, centre on centre, each axis by its own factor. A
// 1280x720 template on a 1920x1080 image is scaled by 1.5 both ways and its centre moves from
// (640, 360) to (960, 540); a 1000x1000 one on 2000x500 gets 2 and 0.5. A template side of 0 keeps
// the factor 1, which avoids a division by zero.
void RenderImageTask::refitFilters(int w, int h) {
    for (const auto& entry : mContext->filterManager()->filters()) {
        RenderAVLayer* layer = entry.second.first;
        const Config* config = entry.second.second;
        const int fw = config->mainCompWidth();
        const int fh = config->mainCompHeight();
        const float sx = fw > 0 ? static_cast<float>(w) / static_cast<float>(fw) : 1.0f;
        const float sy = fh > 0 ? static_cast<float>(h) / static_cast<float>(fh) : 1.0f;
        layer->setTransformAtTime(Vec3(fw / 2.0f, fh / 2.0f, 0.0f), Vec3(w / 2.0f, h / 2.0f, 0.0f),
                                  Vec3(0.0f, 0.0f, 0.0f), Vec3(sx, sy, 1.0f), 0);
    }
}

// Expects rgba to hold w * h * 4 bytes without row padding, and leaves freeing it to the caller.
bool RenderImageTask::writeImage(const std::string& imagePath, const std::string& suffix, unsigned char* rgba, int w,
                                 int h) {
    const std::string out = outputFileName(mOutputDir, imagePath);
    const std::string extension = outputExtension(suffix);
    // Encoded in memory, then the file is replaced whole or not at all.
    std::vector<unsigned char> bytes;
    // The encoder may deliver its output in several pieces, so each is added at the end. The
    // lambda captures nothing because stb takes a plain function pointer; the vector travels as
    // the context argument.
    auto append = [](void* context, void* data, int size) {
        auto* target = static_cast<std::vector<unsigned char>*>(context);
        const auto* from = static_cast<const unsigned char*>(data);
        target->insert(target->end(), from, from + size);
    };
    int encoded = 0;
    if (extension == ".png") {
        encoded = stbi_write_png_to_func(append, &bytes, w, h, 4, rgba, w * 4);
    } else if (extension == ".tga") {
        encoded = stbi_write_tga_to_func(append, &bytes, w, h, 4, rgba);
    } else if (extension == ".bmp") {
        // Given four components the BMP writer would write 32 bits per pixel.
        std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
        // Copies three of every four bytes and drops alpha: pixel 2 moves from bytes 8 to 10 to
        // bytes 6 to 8.
        for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p)
            for (int c = 0; c < 3; ++c) rgb[p * 3 + c] = rgba[p * 4 + c];
        encoded = stbi_write_bmp_to_func(append, &bytes, w, h, 3, rgb.data());
    } else {
        encoded = JpegWriter::encode(rgba, w, h, mJpgQuality, bytes) ? 1 : 0;
    }
    std::string cause = "the image could not be encoded";
    // A path listed twice finds its first position both times; images are written one after
    // another, so the two never use the name at once.
    const size_t index = std::find(mImagePaths.begin(), mImagePaths.end(), imagePath) - mImagePaths.begin();
    const std::string part = mFileTag.empty() ? std::string() : partName(mFileTag, index);
    // When encoding failed, writeWhole is not called and cause keeps its default text for the log.
    if (encoded && FileManager::writeWhole(out, bytes.data(), bytes.size(), &cause, part)) return true;
    VELogError("Writing '%s' failed: %s", out.c_str(), cause.c_str());
    return false;
}

// Cancellation outranks the other outcomes, then unreadable images, then filters whose look-up was
// left out; the last two turn a success into a failure although files were written. A plain
// failure leaves mError as it was. The flags are reset after the delegate's call, so the task
// still counts as rendering inside it.
bool RenderImageTask::finish(bool result, bool cancelled) {
    if (!mUnreadable.empty() && !cancelled) {
        std::string names;
        for (const std::string& path : mUnreadable) names += (names.empty() ? "" : ", ") + path;
        VELogError("Render image task failed: %d image(s) cannot be read: %s", static_cast<int>(mUnreadable.size()),
                   names.c_str());
        mError = kTaskImageUnreadable;
        result = false;
    } else if (mFilterLeftOut && !cancelled) {
        // The scene exists here: commit sets mFilterLeftOut only after building it and clears the
        // flag before taking the look-up route.
        for (const std::string& named : mContext->filterManager()->leftOutLookUps())
            VELogError("Render image task: the images are written without the look-up effect of filter %s",
                       named.c_str());
        mError = kTaskFilterNotApplied;
        result = false;
    } else if (result) {
        mError = 0;
    }
    if (mDelegate) {
        if (cancelled)
            mDelegate->renderCancelled();
        else
            mDelegate->renderEnd(result);
    }
    mCancelled = false;
    mRendering = false;
    return result;
}

// The refusals ahead of mRendering return directly, so the delegate hears nothing of them; once
// renderStarted has been called, each way out goes through finish.
bool RenderImageTask::start() {
    VELogInfo("Render image task start(), images: %d, filters: %d", static_cast<int>(mImagePaths.size()),
              static_cast<int>(mFilters.size()));
    mCancelled = false;
    if ((!mContext && mLookUps.empty()) || mImagePaths.empty()) {
        if (!mUnreadable.empty()) mError = kTaskImageUnreadable;
        return false;
    }
    if (mFilterInvalid) {
        VELogError("Render image task: a filter cannot be used; no image is written");
        mError = kTaskFilterInvalid;
        return false;
    }
    // Checked for the whole batch before the first write, so a clash at the last image does not
    // leave earlier ones already replaced.
    if (!outputsSpareInputs(mImagePaths, mWatermarks, mOutputDir)) {
        mError = kTaskOutputIsInput;
        return false;
    }
    if (!mLookUps.empty()) return lookUpImages();
    if (!mGLContext) {
        mGLContext = GLContextGet(mContext->width(false), mContext->height(false), nullptr);
        GLContextMakeCurrent(mGLContext);
        mContext->setGLContext(mGLContext);
    }
    mRendering = true;
    if (mDelegate) mDelegate->renderStarted();
    // No image is 0 by 0, so the first one always refits the filters.
    mLastWidth = 0;
    mLastHeight = 0;
    VELogDebug("RenderImage render loop start, wait render done ...");
    const float frames = static_cast<float>(mContext->duration());
    for (size_t i = 0; i < mImagePaths.size(); ++i) {
        const std::string& path = mImagePaths[i];
        workingOn(path);
        bool unused = false;
        const std::string suffix = getSuffix(path, unused);
        // Decoded now, for this frame: a picture that cannot be read is left out.
        AVSource* source = i < mImageKeys.size() ? mContext->source(mImageKeys[i]) : nullptr;
        std::string readInPart;
        bool firstFrameOnly = false;
        if (source && !source->checkDecodable(readInPart, firstFrameOnly)) {
            VELogError("Image %s cannot be read as a picture; nothing is written for it", path.c_str());
            mUnreadable.push_back(path);
            if (mDelegate) mDelegate->renderUpdate(static_cast<float>(mContext->currentLocalTime() + 1) / frames);
            if (mCancelled) return finish(false, true);
            // The skipped image still owns a frame. Without this step the next image would be
            // drawn from the frame of this one.
            if (!mContext->stepForward()) return finish(false, false);
            continue;
        }
        if (!readInPart.empty())
            VELogWarn("Image %s is damaged and shown only in part: %s", path.c_str(), readInPart.c_str());
        int w = mContext->width(false);
        int h = mContext->height(false);
        int iw = 0;
        int ih = 0;
        // The composition has the largest sides of the batch, but each image is drawn and saved at
        // its own size; the composition's size serves only when the header cannot be read.
        if (ImageLoader::instance()->getImageInfo(path, iw, ih)) {
            w = iw;
            h = ih;
        }
        if (w != mLastWidth || h != mLastHeight) {
            refitFilters(w, h);
            mLastWidth = w;
            mLastHeight = h;
        }
        mContext->draw(GLTexture());
        GLFinishDrawing();
        // The cast makes the product a size_t: 20000 by 30000 pixels need 2.4 billion bytes, more
        // than an int holds.
        auto* buffer = static_cast<unsigned char*>(malloc(static_cast<size_t>(w) * h * 4));
        bool written = false;
        const bool allocated = buffer != nullptr;
        if (buffer) {
            mContext->beginReadContent();
            GLReadRgba(w, h, buffer);
            mContext->endReadContent();
            written = writeImage(path, suffix, buffer, w, h);
            free(buffer);
        }
        workingOn(std::string());
        // Reported only once the file is in place, because the parent leaves reported images out
        // of the batch it gives a replacement child.
        if (written && mWritten) mWritten(path);
        if (mDelegate) mDelegate->renderUpdate(static_cast<float>(mContext->currentLocalTime()) / frames);
        // Unlike an unreadable picture, a failed write ends the batch; images written earlier
        // stay.
        if (!written) {
            if (!allocated) VELogError("Render image task could not write %s", outputFileName(mOutputDir, path).c_str());
            return finish(false, mCancelled);
        }
        if (mCancelled) return finish(true, true);
        // No further frame after the last image is the normal end, and it counts as success only
        // if no picture was skipped.
        if (!mContext->stepForward()) return finish(mUnreadable.empty(), false);
    }
    return finish(false, false);
}

// Follows the same order of notes and delegate calls as the loop in start, but without a scene:
// progress and the end of the batch come from the index instead of stepForward.
bool RenderImageTask::lookUpImages() {
    mRendering = true;
    if (mDelegate) mDelegate->renderStarted();
    VELogDebug("RenderImage render loop start, wait render done ...");
    const float frames = static_cast<float>(mImagePaths.size());
    for (size_t i = 0; i < mImagePaths.size(); ++i) {
        const std::string& path = mImagePaths[i];
        const bool last = i + 1 == mImagePaths.size();
        workingOn(path);
        bool unused = false;
        const std::string suffix = getSuffix(path, unused);
        int w = 0;
        int h = 0;
        ColorFormat format = kColorFormatRGBA;
        bool bottomUp = true;
        std::string readInPart;
        unsigned char* pixels = ImageLoader::instance()->load(path, w, h, format, bottomUp, &readInPart);
        // Look-ups work on RGBA here, so another format is treated like a failed load. free
        // accepts the null pointer of a failed load.
        if (!pixels || format != kColorFormatRGBA) {
            free(pixels);
            VELogError("Image %s cannot be read as a picture; nothing is written for it", path.c_str());
            mUnreadable.push_back(path);
            if (mDelegate) mDelegate->renderUpdate(static_cast<float>(i + 1) / frames);
            if (mCancelled) return finish(false, true);
            if (last) return finish(false, false);
            continue;
        }
        if (!readInPart.empty())
            VELogWarn("Image %s is damaged and shown only in part: %s", path.c_str(), readInPart.c_str());
        // Has to precede apply and writeImage, which take the pixels as RGBA, and the encoders
        // take the first row as the top one.
        ImageLookUps::toRgbaTopRowFirst(pixels, w, h, bottomUp);
        ImageLookUps::apply(mLookUps, pixels, w, h);
        const bool written = writeImage(path, suffix, pixels, w, h);
        free(pixels);
        workingOn(std::string());
        if (written && mWritten) mWritten(path);
        if (mDelegate) mDelegate->renderUpdate(static_cast<float>(i) / frames);
        if (!written) return finish(false, mCancelled);
        if (mCancelled) return finish(true, true);
        if (last) return finish(mUnreadable.empty(), false);
    }
    return finish(false, false);
}

}  // namespace Core
}  // namespace Quorvane
