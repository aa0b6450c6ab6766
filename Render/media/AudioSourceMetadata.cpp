/*
 * Copies the length and format of a file's audio stream out of a reader that lives only as long as
 * the constructor; without audio it logs a warning, keeps the defaults and hasAudio() stays false.
 */
#include "media/AudioSourceMetadata.h"

#include "log/corelog.h"
#include "media/FFAudioReader.h"

namespace Quorvane {
namespace Core {

AudioSourceMetadata::AudioSourceMetadata(const char* path) {
    FFAudioReader reader(path);
    if (!reader.hasAudio()) {
        VELogWarn("invalid music file %s", path ? path : "");
        return;
    }
    mDuration = reader.getDurationMilliSeconds();
    mPath = reader.getFilePath();
    mBitRate = reader.getBitRate();
    mSampleRate = reader.getSampleRate();
    mSampleSize = reader.getSampleSize();
    mFrameSize = reader.getFrameSize();
    mChannelCount = reader.getChannelCount();
    mHasAudio = true;
}

}  // namespace Core
}  // namespace Quorvane
