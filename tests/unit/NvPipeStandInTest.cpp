/*
 * Checks the H.264 encoder behind the NvPipe calls: which settings it accepts, what its parameter
 * sets look like and how its calls fail. A test creates an encoder, encodes or queries through the
 * handle and destroys it. Failure shows as a null handle, false or a size of 0, with a text from
 * NvPipe_GetError.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/NVMediaWriter.h"
#include "media/nvpipe/NvPipe.h"

namespace {

TEST(NvPipeStandIn, CreationChecksItsArguments) {
    // The first two rows are accepted. Each later row changes one argument of the first row, so a
    // refusal can only come from that argument.
    struct Case {
        NvPipe_Format format;
        NvPipe_Codec codec;
        NvPipe_Compression compression;
        uint32_t rate, w, h;
        bool ok;
    } cases[] = {
        {NVPIPE_RGBA32, NVPIPE_H264, NVPIPE_LOSSY, 25000, 64, 48, true},
        {NVPIPE_RGBA32, NVPIPE_H264, NVPIPE_LOSSY, 29970, 1920, 1080, true},
        {NVPIPE_UINT8, NVPIPE_H264, NVPIPE_LOSSY, 25000, 64, 48, false},
        {NVPIPE_RGBA32, NVPIPE_HEVC, NVPIPE_LOSSY, 25000, 64, 48, false},
        {NVPIPE_RGBA32, NVPIPE_H264, NVPIPE_LOSSLESS, 25000, 64, 48, false},
        {NVPIPE_RGBA32, NVPIPE_H264, NVPIPE_LOSSY, 25000, 63, 48, false},
        {NVPIPE_RGBA32, NVPIPE_H264, NVPIPE_LOSSY, 25000, 0, 48, false},
        {NVPIPE_RGBA32, NVPIPE_H264, NVPIPE_LOSSY, 0, 64, 48, false},
    };
    for (const Case& c : cases) {
        NvPipe* enc = NvPipe_CreateEncoder(c.format, c.codec, c.compression, 1000000, c.rate, c.w, c.h);
        EXPECT_EQ(enc != nullptr, c.ok) << c.w << "x" << c.h << " rate " << c.rate;
        // A refused creation leaves no handle to ask, so the error text is read with a null
        // encoder.
        if (!enc) {
            EXPECT_STRNE(NvPipe_GetError(nullptr), "");
        }
        NvPipe_Destroy(enc);
    }
}

TEST(NvPipeStandIn, SequenceParamsAreSpsThenPps) {
    NvPipe* enc = NvPipe_CreateEncoder(NVPIPE_RGBA32, NVPIPE_H264, NVPIPE_LOSSY, 1000000, 25000, 64, 48);
    ASSERT_NE(enc, nullptr);
    std::vector<uint8_t> params;
    ASSERT_TRUE(NvPipe_GetSequenceParams(enc, params));
    ASSERT_GT(params.size(), 8u);
    // The length is passed because the literal starts with a NUL, at which a plain C string would
    // end.
    EXPECT_EQ(std::string(params.begin(), params.begin() + 4), std::string("\0\0\0\1", 4));
    // The low five bits of the byte after a start code are the H.264 unit type: 7 is an SPS, 8 a
    // PPS.
    EXPECT_EQ(params[4] & 0x1F, 7);
    std::string text(params.begin(), params.end());
    // Searching for the three-byte start code also finds the tail of a four-byte one, so second +
    // 3 is the unit's header byte either way.
    size_t second = text.find(std::string("\0\0\1", 3), 4);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(params[second + 3] & 0x1F, 8);
    EXPECT_EQ(text.find(std::string("\0\0\1", 3), second + 3), std::string::npos);  // nothing else
    NvPipe_Destroy(enc);

    std::vector<uint8_t> untouched{1, 2, 3};
    EXPECT_FALSE(NvPipe_GetSequenceParams(nullptr, untouched));
    NvPipe_Destroy(nullptr);
}

TEST(NvPipeStandIn, EncodingWithoutAnEncoderFails) {
    // The writer without a successful video input: nothing is encoded.
    Quorvane::Core::NVMediaWriter writer("/tmp/qv_never_written.h264");
    writer.setEnableMux(true);
    EXPECT_EQ(writer.writeVideoFrameData(1u, 0, 25), Quorvane::Core::kMediaWriterErrorEncode);
    EXPECT_EQ(NvPipe_EncodeTexture(nullptr, 1, 0x0DE1, nullptr, 0, 64, 48, false), 0u);
}


// A repeat of the picture encoded last is the stream of encoding the same
// pixels again; before any picture there is nothing to repeat.
TEST(NvPipeStandIn, RepeatIsThePictureEncodedAgain) {
    const uint32_t w = 64, h = 48;
    std::vector<uint8_t> rows(size_t(w) * h * 4);
    // Every fourth byte is 255, which keeps the pixels opaque; the others vary, for example byte
    // 36 is 252 % 251 = 1.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i % 4 == 3 ? 255 : (i * 7) % 251);
    auto units = [&](bool repeat) {
        NvPipe* enc = NvPipe_CreateEncoder(NVPIPE_RGBA32, NVPIPE_H264, NVPIPE_LOSSY, 1000000, 25000, w, h);
        EXPECT_NE(enc, nullptr);
        std::vector<uint8_t> out(rows.size());
        std::vector<std::string> got;
        if (repeat) {
            // This failed call uses the same encoder as the frames below, so the final comparison
            // also shows that it leaves the stream unchanged.
            EXPECT_EQ(NvPipe_EncodeLast(enc, out.data(), out.size(), false), 0u);
            EXPECT_STRNE(NvPipe_GetError(enc), "");
        }
        for (int frame = 0; frame < 3; ++frame) {
            // In the repeat run only frame 0 passes pixels; frames 1 and 2 repeat it.
            const uint64_t size = repeat && frame > 0 ? NvPipe_EncodeLast(enc, out.data(), out.size(), false)
                                                      : NvPipe_Encode(enc, rows.data(), w * 4, out.data(), out.size(),
                                                                      w, h, false);
            EXPECT_GT(size, 0u) << frame;
            got.emplace_back(out.begin(), out.begin() + size);
        }
        NvPipe_Destroy(enc);
        return got;
    };
    EXPECT_EQ(units(true), units(false));
}

}  // namespace
