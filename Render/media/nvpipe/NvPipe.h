// The NvPipe entry points the hardware writer calls. On machines without
// NVIDIA this is a software stand-in: textures are read back through the
// current GL context and encoded with libx264 through libavcodec (zero latency,
// one Annex-B access unit per texture, SPS/PPS in band with VUI timing).
// Building with the real libnvpipe leaves NvPipe.cpp out; the stand-in's build
// defines QV_NVPIPE_STANDIN.
#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;
typedef void NvPipe;

enum NvPipe_Codec {
    NVPIPE_H264 = 0,
    NVPIPE_HEVC = 1,
};

enum NvPipe_Compression {
    NVPIPE_LOSSY = 0,
    NVPIPE_LOSSLESS = 1,
};

enum NvPipe_Format {
    NVPIPE_RGBA32 = 0,
    NVPIPE_UINT4 = 1,
    NVPIPE_UINT8 = 2,
    NVPIPE_UINT16 = 3,
    NVPIPE_UINT32 = 4,
};

// `targetFrameRate` is the frame rate x 1000 (25 fps: 25000). Null on failure;
// NvPipe_GetError(nullptr) then tells why.
NvPipe* NvPipe_CreateEncoder(NvPipe_Format format, NvPipe_Codec codec,
                             NvPipe_Compression compression, uint64_t bitrate,
                             uint32_t targetFrameRate, uint32_t width, uint32_t height);

// Fills `params` with the stream's parameter sets (SPS then PPS, Annex-B).
bool NvPipe_GetSequenceParams(NvPipe* nvp, std::vector<uint8_t>& params);

// Encodes the texture (read through the GL context current on the calling
// thread) into `dst`; returns the byte count of the access unit, 0 on failure.
uint64_t NvPipe_EncodeTexture(NvPipe* nvp, uint32_t texture, uint32_t target, void* dst,
                              uint64_t dstSize, uint32_t width, uint32_t height, bool forceIFrame);

// Encodes RGBA rows in host memory, `srcPitch` bytes apart, the first row
// being the picture's row 0 (as a texture read back gives them): the same
// stream EncodeTexture gives for a texture of these pixels. Needs no GL.
uint64_t NvPipe_Encode(NvPipe* nvp, const void* src, uint64_t srcPitch, void* dst, uint64_t dstSize,
                       uint32_t width, uint32_t height, bool forceIFrame);

// The software stand-in only (its build defines QV_NVPIPE_STANDIN): encodes
// a YUV 4:2:0 picture of the encoder's size, BT.601 limited range, as it is
// (the encoder takes a reference to its planes). Needs no GL.
uint64_t NvPipe_EncodePicture(NvPipe* nvp, AVFrame* picture, void* dst, uint64_t dstSize, bool forceIFrame);
// The software stand-in only: encodes the picture encoded last again (as the
// encoder took it, not converted again); 0 when there is none.
uint64_t NvPipe_EncodeLast(NvPipe* nvp, void* dst, uint64_t dstSize, bool forceIFrame);

// The last error of the encoder, or of the last failed creation for null.
const char* NvPipe_GetError(NvPipe* nvp);

// Releases the encoder; null is ignored. Needs no GL.
void NvPipe_Destroy(NvPipe* nvp);
