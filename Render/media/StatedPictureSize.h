// The picture sizes a packet of an AV1, VP9, H.264 or HEVC stream states in
// its headers, read before the packet is decoded: the decoders of AV1 and
// VP9 (dav1d, libaom, libvpx) allocate their pictures themselves, FFmpeg's
// H.264 decoder drops, without a word, the pictures of a sequence whose
// size it takes for too large, and its HEVC decoder sizes its tables for a
// sequence before it allocates a picture; a picture past the limits is
// refused before they see it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace Quorvane {
namespace Core {
namespace StatedPictureSize {

struct Size {
    int width = 0;
    int height = 0;
    long long pixels() const { return static_cast<long long>(width) * height; }
};

// The largest size the headers in `data` state: for AV1 the largest picture
// of each sequence header (every later picture is at most that), for VP9
// the size of each frame that states one (each frame of a superframe), for
// H.264 and HEVC that of each sequence parameter set (cropped). 0 x 0 when
// none is stated or the codec is none of these.
Size largest(AVCodecID codec, const uint8_t* data, size_t size);

}  // namespace StatedPictureSize
}  // namespace Core
}  // namespace Quorvane
