#include "media/MediaWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Quorvane {
namespace Core {

void MediaWriter::releaseEncoder(AVCodecContext** codec) {
    if (mLeaveEncoder)
        *codec = nullptr;
    else
        avcodec_free_context(codec);
}

}  // namespace Core
}  // namespace Quorvane
