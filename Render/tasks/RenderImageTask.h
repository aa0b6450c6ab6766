// A batch of still images through filter templates and watermarks: every image
// is one frame of an in-memory project (at its top-left corner), the filters
// are stretched over each image's own size, and each frame is read back at the
// image's size and written into the output folder in the input's format
// (PNG, JPEG, BMP or TGA).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tasks/ImageLookUps.h"
#include "tasks/RenderBaseTask.h"

namespace Quorvane {
namespace Core {

class Config;

class VE_EXPORT RenderImageTask : public RenderBaseTask {
public:
    // Largest accepted width and height.
    static constexpr int kMaxImageSize = 4096;

    RenderImageTask(const std::vector<std::string>& imagePaths, const std::string& outputDir);
    // A task without images and with an empty output folder; the arguments are not used.
    RenderImageTask(const std::string&, const std::string&);
    ~RenderImageTask() override;

    // Drops missing, unsupported and oversized images, then builds the scene
    // (and the GL context it draws with, when there is none yet).
    void commit() override;
    bool start() override;
    bool isRendering() override { return mRendering; }
    void cancel() override;

    // On (the default): a batch of photos that cannot hold transparency
    // (JPEGs) through filters that only recolour through a look-up table,
    // without watermarks, is worked out on the CPU without bringing up GL,
    // within 1 level of the drawn images. Off: every batch is drawn.
    void setLooksUpWithoutDrawing(bool on) { mLooksUpWithoutDrawing = on; }
    // After commit: the batch is worked out without drawing.
    bool looksUpWithoutDrawing() const { return !mLookUps.empty(); }

    // Clamped to 1..100.
    void setJpgQuality(int quality);
    int jpgQuality() const { return mJpgQuality; }
    const std::vector<std::string>& imagePaths() const { return mImagePaths; }
    // 0 after a batch written whole; kTaskOutputIsInput, kTaskImageUnreadable
    // or kTaskFilterInvalid for the refusals of this task; kTaskFilterNotApplied
    // when the images were written without a filter's look-up effect; -1 otherwise.
    int error() const { return mError; }

    // An existing file with an accepted suffix and a size within the limit
    // (its size, 0 x 0 when unreadable); otherwise false with a warning.
    static bool checkImage(const std::string& path, int& width, int& height);
    // The text after the last ".", lower-cased; "" without one.
    static std::string getSuffix(const std::string& path, bool& unused);
    // The output extension of an input suffix: ".png", ".jpg", ".bmp" or ".tga".
    static std::string outputExtension(const std::string& suffix);
    // outputDir + "/" + the input's name without its suffix + the output extension.
    static std::string outputFileName(const std::string& outputDir, const std::string& imagePath);
    // Told the image the task reads or draws ("" between images) and each
    // image whose output is written, as it goes.
    void setPictureNotes(std::function<void(const std::string&)> workingOn,
                         std::function<void(const std::string&)> written) {
        mWorkingOn = std::move(workingOn);
        mWritten = std::move(written);
    }
    // With a tag, each image is first written into a file of its own name
    // (see partFiles) rather than one named after the process.
    void setFileTag(const std::string& tag) { mFileTag = tag; }
    // The files a batch tagged `tag` writes before it puts each image in
    // place, in the folders its outputs lead to.
    static std::vector<std::string> partFiles(const std::vector<std::string>& imagePaths,
                                              const std::string& outputDir, const std::string& tag);

private:
    void clearScene();
    // Stretches every filter over a w x h image at the top-left corner.
    void refitFilters(int w, int h);
    // Replaces the output image whole; a failure logs one ERROR naming the file and the cause.
    bool writeImage(const std::string& imagePath, const std::string& suffix, unsigned char* rgba, int w, int h);
    // start() for a batch worked out without drawing.
    bool lookUpImages();
    // The end of start(): one delegate call, both flags cleared.
    bool finish(bool result, bool cancelled);

    volatile bool mCancelled = false;
    volatile bool mRendering = false;
    int mLastWidth = 0;
    int mLastHeight = 0;
    int mJpgQuality = 50;
    std::vector<Config*> mFilterConfigs;
    std::vector<std::string> mImagePaths;
    std::string mOutputDir;
    std::string mFileTag;
    Config* mImageConfig = nullptr;
    // Source key of each image of mImagePaths, in order ("" when none was made).
    std::vector<std::string> mImageKeys;
    // Images left out because they cannot be read: the batch fails.
    std::vector<std::string> mUnreadable;
    bool mFilterInvalid = false;
    // A filter's look-up effect has no usable table: the images go without it.
    bool mFilterLeftOut = false;
    int mError = -1;
    bool mLooksUpWithoutDrawing = true;
    std::vector<ImageLookUp> mLookUps;
    std::function<void(const std::string&)> mWorkingOn;
    std::function<void(const std::string&)> mWritten;
    void workingOn(const std::string& path) const {
        if (mWorkingOn) mWorkingOn(path);
    }
};

}  // namespace Core
}  // namespace Quorvane
