#include "media/MediaWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Quorvane {
namespace Core {

void MediaWriter::releaseEncoder(AVCodecContext** codec) {
#if !defined(__SANITIZE_THREAD__)
    // (The thread sanitizer counts the encoder's threads left to the exit as leaked.)
    if (mLeaveEncoder) {
        *codec = nullptr;
        return;
    }
#endif
    avcodec_free_context(codec);
}

int MediaWriter::writeVideoPicture(AVFrame* picture, int) {
    freePicture(&picture);
    return -1;
}

void MediaWriter::freePicture(AVFrame** picture) { av_frame_free(picture); }

}  // namespace Core
}  // namespace Quorvane
