/*
 * Finds the largest picture size that the headers of one compressed packet state, without decoding
 * a picture. largest() picks a walker by codec, which cuts the packet into units or frames and
 * passes those that may state a size to a header parser. The parser reads fields through Bits in
 * bitstream order and reports through keepLarger into the Size the walker returns. Fields are
 * found only by what precedes them, so even unused ones must be read at their exact width. A
 * header that runs out of bits adds no size.
 */
#include "media/StatedPictureSize.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace Quorvane {
namespace Core {
namespace StatedPictureSize {

namespace {

// Reads bits, most significant first; past the end it reads zeros and
// notes that it ran out.
class Bits {
public:
    // Keeps the pointer without copying the bytes, so they must outlive the reader. A copy of a
    // Bits moves on independently of the original.
    Bits(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    // Takes up to 32 bits, as many as the result holds; a count of 0 reads nothing and gives 0.
    uint32_t read(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            const size_t byte = mAt >> 3;
            int bit = 0;
            if (byte < mSize) {
                // The top bit of a byte comes first: at position 10, byte 1 is shifted right by 5.
                bit = (mData[byte] >> (7 - (mAt & 7))) & 1;
            } else {
                // Stays set from here on, so a parser can read a whole header and check out() once
                // before trusting the values.
                mOut = true;
            }
            value = (value << 1) | static_cast<uint32_t>(bit);
            ++mAt;
        }
        return value;
    }
    bool flag() { return read(1) != 0; }
    // Exp-Golomb codes of H.264.
    uint32_t ue() {
        // Counts the zeros before the first 1 bit; that many bits follow it. The bits 00101 have
        // two zeros, then 01, giving 3 + 1 = 4.
        int zeros = 0;
        while (!mOut && zeros < 32 && !flag()) ++zeros;
        // A prefix this long fits no 32-bit value, and shifting by 32 would be undefined, so the
        // reader is marked as run out and the header is dropped.
        if (zeros >= 32) {
            mOut = true;
            return 0;
        }
        return (1u << zeros) - 1 + read(zeros);
    }
    // A signed code is as long as an unsigned one, so ue() steps over it; the value is not needed.
    void se() { ue(); }
    // AV1's uvlc().
    void skipUvlc() {
        int zeros = 0;
        while (!mOut && !flag()) ++zeros;
        // With 32 or more leading zeros the code has no value bits after the 1, so nothing more is
        // read.
        if (zeros < 32) read(zeros);
    }
    bool out() const { return mOut; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
    bool mOut = false;
};

// Compares the area and the longer side separately: 16000x16 has fewer pixels than 1920x1080 but
// still replaces it, since its side is longer.
void keepLarger(Size* largest, int width, int height) {
    const Size stated{width, height};
    if (stated.pixels() > largest->pixels() || std::max(width, height) > std::max(largest->width, largest->height))
        *largest = stated;
}

// An AV1 sequence header's largest picture.
void av1SequenceHeader(Bits bits, Size* largest) {
    bits.read(3);  // seq_profile
    bits.read(1);  // still_picture
    if (bits.flag()) {
        bits.read(5);  // reduced still picture header: seq_level_idx
    } else {
        bool decoderModel = false;
        int delayLength = 0;
        if (bits.flag()) {  // timing_info_present_flag
            bits.read(32);
            bits.read(32);
            if (bits.flag()) bits.skipUvlc();
            decoderModel = bits.flag();
            if (decoderModel) {
                // Gives the width in bits of the two delay fields of each operating point below,
                // so it must be kept until then.
                delayLength = static_cast<int>(bits.read(5)) + 1;
                bits.read(32);
                bits.read(5);
                bits.read(5);
            }
        }
        const bool displayDelay = bits.flag();
        const int points = static_cast<int>(bits.read(5)) + 1;
        // The count is at least 1 and at most 32; the loop also ends as soon as the data does.
        for (int i = 0; i < points && !bits.out(); ++i) {
            bits.read(12);
            // Only levels above 7 are followed by a tier bit.
            if (bits.read(5) > 7) bits.read(1);
            if (decoderModel && bits.flag()) {
                bits.read(delayLength);
                bits.read(delayLength);
                bits.read(1);
            }
            if (displayDelay && bits.flag()) bits.read(4);
        }
    }
    // The header first states how many bits each side takes, then each side less one. For 1920, a
    // field of 10 means 11 bits, which hold 1919.
    const int widthBits = static_cast<int>(bits.read(4)) + 1;
    const int heightBits = static_cast<int>(bits.read(4)) + 1;
    const int width = static_cast<int>(bits.read(widthBits)) + 1;
    const int height = static_cast<int>(bits.read(heightBits)) + 1;
    if (!bits.out()) keepLarger(largest, width, height);
}

Size av1(const uint8_t* data, size_t size) {
    Size largest;
    constexpr int kSequenceHeader = 1;
    size_t at = 0;
    while (at < size) {
        const uint8_t header = data[at++];
        const int type = (header >> 3) & 0xF;
        if (header & 0x04) ++at;  // extension
        // A unit without a size field reaches to the end of the packet. An extension byte missing
        // at the end leaves `at` past `size`, hence the comparison before subtracting.
        size_t length = size > at ? size - at : 0;
        if (header & 0x02) {
            uint64_t value = 0;
            int i = 0;
            for (; i < 8 && at < size; ++i) {
                const uint8_t byte = data[at++];
                // Seven bits per byte, lowest group first, the top bit telling that another
                // follows: 0x96 0x01 is 22 + 128 = 150.
                value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
                if (!(byte & 0x80)) break;
            }
            length = static_cast<size_t>(value);
        }
        // Checks `at` first, as the subtraction would wrap otherwise. A unit longer than the
        // packet ends the walk; sizes already found are kept.
        if (at > size || length > size - at) break;
        // The reader is limited to this unit, so a short header runs out instead of reading into
        // the next one.
        if (type == kSequenceHeader) av1SequenceHeader(Bits(data + at, length), &largest);
        at += length;
    }
    return largest;
}

// Moves past the colour fields, whose length depends on the profile and on RGB; the picture size
// that follows is misread if one bit is missed.
void vp9ColorConfig(Bits& bits, int profile) {
    if (profile >= 2) bits.read(1);
    const bool rgb = bits.read(3) == 7;
    if (!rgb) bits.read(1);
    if (profile == 1 || profile == 3) bits.read(rgb ? 1 : 3);
}

// The size a VP9 frame states, when it states one.
void vp9Frame(const uint8_t* data, size_t size, Size* largest) {
    Bits bits(data, size);
    // A frame starts with the bits 10. An empty frame reads as zeros and ends here too.
    if (bits.read(2) != 2) return;
    const int low = static_cast<int>(bits.read(1));
    // The low bit of the profile is stored first: the bits 1, 0 mean profile 1, and 0, 1 mean
    // profile 2.
    const int profile = (static_cast<int>(bits.read(1)) << 1) | low;
    if (profile == 3) bits.read(1);
    if (bits.flag()) return;  // show_existing_frame
    // A 0 bit marks a key frame.
    const bool key = !bits.flag();
    const bool shown = bits.flag();
    const bool errorResilient = bits.flag();
    constexpr uint32_t kSync = 0x498342;
    if (key) {
        if (bits.read(24) != kSync) return;
        vp9ColorConfig(bits, profile);
    } else {
        // The bit is present only in frames that are not shown; reading it for a shown one would
        // shift all that follows.
        const bool intraOnly = shown ? false : bits.flag();
        if (!errorResilient) bits.read(2);
        if (intraOnly) {
            if (bits.read(24) != kSync) return;
            // Profile 0 has no colour fields in an intra-only frame, unlike in a key frame.
            if (profile > 0) vp9ColorConfig(bits, profile);
            bits.read(8);
        } else {
            bits.read(8);
            bits.read(12);  // three references and their sign bias
            // One flag per reference; only when all three are 0 does the frame state its own size.
            for (int i = 0; i < 3; ++i)
                if (bits.flag()) return;  // the size of a reference, checked when it was decoded
        }
    }
    const int width = static_cast<int>(bits.read(16)) + 1;
    const int height = static_cast<int>(bits.read(16)) + 1;
    if (!bits.out()) keepLarger(largest, width, height);
}

// A packet may hold several frames, listed in an index at its end. Each is read on its own;
// without a valid index the whole packet is one frame.
Size vp9(const uint8_t* data, size_t size) {
    Size largest;
    if (size == 0) return largest;
    const uint8_t marker = data[size - 1];
    if ((marker & 0xE0) == 0xC0) {
        // Marker 0xC9 means 2 frames with 2-byte lengths, so the index takes 2 + 2 * 2 = 6 bytes,
        // the marker at both ends included.
        const size_t frames = (marker & 7) + 1;
        const size_t bytes = ((marker >> 3) & 3) + 1;
        const size_t index = 2 + bytes * frames;
        // A plain frame may happen to end in a byte that looks like a marker, so the index must
        // start with the same byte.
        if (size >= index && data[size - index] == marker) {
            const uint8_t* entry = data + size - index + 1;
            size_t at = 0;
            for (size_t f = 0; f < frames; ++f) {
                size_t length = 0;
                for (size_t b = 0; b < bytes; ++b) length |= static_cast<size_t>(*entry++) << (8 * b);
                // `at` stays within the bytes before the index, so the subtraction cannot wrap. A
                // length that does not fit ends the walk.
                if (length > size - index - at) break;
                vp9Frame(data + at, length, &largest);
                at += length;
            }
            return largest;
        }
    }
    vp9Frame(data, size, &largest);
    return largest;
}

// A NAL unit's payload without the bytes that keep start codes out of it.
std::vector<uint8_t> withoutEmulationPrevention(const uint8_t* data, size_t size) {
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        // After two zeros a 3 is only filler: 00 00 03 01 becomes 00 00 01. The zero count starts
        // again after it.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(data[i]);
    }
    return rbsp;
}

// A side as a header states it: past the limits whatever its exact value,
// so a huge one is kept at a size that is still refused.
int statedSide(long long side) { return static_cast<int>(std::min<long long>(side, 1LL << 24)); }

// An H.264 sequence parameter set's picture size (cropped).
void h264Sps(const uint8_t* data, size_t size, Size* largest) {
    const std::vector<uint8_t> rbsp = withoutEmulationPrevention(data, size);
    Bits bits(rbsp.data(), rbsp.size());
    const uint32_t profile = bits.read(8);
    bits.read(16);  // constraints, level
    bits.ue();      // seq_parameter_set_id
    constexpr uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    // Profiles outside the list do not code the chroma format; 1, meaning 4:2:0, is implied.
    uint32_t chroma = 1;
    if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles)) {
        chroma = bits.ue();
        if (chroma == 3) bits.read(1);
        bits.ue();
        bits.ue();
        bits.read(1);
        if (bits.flag()) {  // scaling matrices
            for (int i = 0; i < (chroma == 3 ? 12 : 8) && !bits.out(); ++i) {
                if (!bits.flag()) continue;
                int last = 8, next = 8;
                // A scaling list ends early when the next scale becomes 0, and no more codes
                // follow. From 8, code 16 is a delta of -8, which gives 0 and stops after one
                // code.
                for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0; ++j) {
                    const uint32_t code = bits.ue();
                    const int delta = (code & 1) ? static_cast<int>((code + 1) / 2) : -static_cast<int>(code / 2);
                    next = (last + delta + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    bits.ue();  // log2_max_frame_num_minus4
    const uint32_t pocType = bits.ue();
    if (pocType == 0) {
        bits.ue();
    } else if (pocType == 1) {
        bits.read(1);
        bits.se();
        bits.se();
        const uint32_t cycle = bits.ue();
        for (uint32_t i = 0; i < cycle && i < 256 && !bits.out(); ++i) bits.se();
    }
    bits.ue();      // max_num_ref_frames
    bits.read(1);   // gaps_in_frame_num_value_allowed_flag
    const uint32_t widthInMbs = bits.ue() + 1;
    const uint32_t heightInUnits = bits.ue() + 1;
    const uint32_t frameMbsOnly = bits.read(1);
    if (!frameMbsOnly) bits.read(1);
    bits.read(1);  // direct_8x8_inference_flag
    uint32_t cropX = 0, cropY = 0;
    if (bits.flag()) {
        const uint32_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
        // Crop offsets count chroma rows, and pairs of them when the picture may be coded as
        // fields: 4:2:0 gives 2 rows per unit, or 4 with fields.
        const uint32_t unitY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
        cropX = (bits.ue() + bits.ue()) * unitX;
        cropY = (bits.ue() + bits.ue()) * unitY;
    }
    // The limits keep both sides within int: at most 65536 * 16 = 1048576 wide and twice that
    // high.
    if (bits.out() || widthInMbs > 65536 || heightInUnits > 65536) return;
    const long long width = static_cast<long long>(widthInMbs) * 16 - cropX;
    // 1080 rows are coded as 68 units of 16, or 1088, less a crop of 4 units of 2 rows. With
    // fields, 34 units are doubled to the same 1088.
    const long long height = static_cast<long long>(2 - frameMbsOnly) * heightInUnits * 16 - cropY;
    if (width > 0 && height > 0) keepLarger(largest, static_cast<int>(width), static_cast<int>(height));
}

// An HEVC sequence parameter set's picture size (its conformance window
// applied): what the decoder sizes its tables and pictures for.
void hevcSps(const uint8_t* data, size_t size, Size* largest) {
    const std::vector<uint8_t> rbsp = withoutEmulationPrevention(data, size);
    Bits bits(rbsp.data(), rbsp.size());
    bits.read(4);  // sps_video_parameter_set_id
    const int subLayers = static_cast<int>(bits.read(3));
    bits.read(1);  // sps_temporal_id_nesting_flag
    // profile_tier_level: the general profile (88 bits) and level.
    bits.read(32);
    bits.read(32);
    bits.read(24);
    bits.read(8);
    // subLayers comes from 3 bits, so it is at most 7 and these arrays hold it.
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = bits.flag();
        levelPresent[i] = bits.flag();
    }
    // Once there is any sub-layer, the flags are padded to eight pairs: 2 sub-layers are followed
    // by 6 unused pairs, 12 bits.
    if (subLayers > 0)
        for (int i = subLayers; i < 8; ++i) bits.read(2);
    for (int i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) {
            bits.read(32);
            bits.read(32);
            bits.read(24);
        }
        if (levelPresent[i]) bits.read(8);
    }
    bits.ue();  // sps_seq_parameter_set_id
    const uint32_t chroma = bits.ue();
    // The flag exists only for chroma format 3; the short circuit keeps it from being read for
    // others.
    const bool separatePlanes = chroma == 3 && bits.flag();
    const long long width = bits.ue();
    const long long height = bits.ue();
    long long cropX = 0, cropY = 0;
    if (bits.flag()) {  // conformance_window_flag
        const bool subsampled = !separatePlanes && (chroma == 1 || chroma == 2);
        // Widened before adding, as two large 32-bit offsets could wrap.
        cropX = (static_cast<long long>(bits.ue()) + bits.ue()) * (subsampled ? 2 : 1);
        cropY = (static_cast<long long>(bits.ue()) + bits.ue()) * (!separatePlanes && chroma == 1 ? 2 : 1);
    }
    if (bits.out() || width <= 0 || height <= 0) return;
    // A window as large as the picture leaves the coded size.
    const long long shownWidth = width - cropX > 0 ? width - cropX : width;
    const long long shownHeight = height - cropY > 0 ? height - cropY : height;
    keepLarger(largest, statedSide(shownWidth), statedSide(shownHeight));
}

// The NAL units of a packet, in Annex B (start codes) or length-prefixed
// (4 bytes) form, as [begin, end) of each; length-prefixed ones only when
// the lengths walk the packet exactly (another length size would be read
// as garbage).
std::vector<std::pair<size_t, size_t>> nalUnits(const uint8_t* data, size_t size) {
    const bool annexB = size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
    std::vector<std::pair<size_t, size_t>> units;
    size_t at = 0;
    while (at < size) {
        size_t begin = at, end = size;
        if (annexB) {
            // After the next start code, up to the one after it.
            while (begin + 2 < size && !(data[begin] == 0 && data[begin + 1] == 0 && data[begin + 2] == 1)) ++begin;
            // A start code with nothing after it ends the walk.
            if (begin + 3 >= size) break;
            begin += 3;
            end = begin;
            while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 && (data[end + 2] == 1 || data[end + 2] == 0)))
                ++end;
            // No further start code was found, so the unit takes the last bytes as well.
            if (end + 2 >= size) end = size;
            at = end;
        } else {
            if (size - at < 4) break;
            const size_t length = (size_t(data[at]) << 24) | (size_t(data[at + 1]) << 16) | (size_t(data[at + 2]) << 8) |
                                  data[at + 3];
            begin = at + 4;
            // Breaking here leaves `at` short of the end, which discards the units below.
            if (length > size - begin) break;
            end = begin + length;
            at = end;
        }
        // Empty units are left out, so callers can read the first byte of each.
        if (end > begin) units.emplace_back(begin, end);
    }
    if (!annexB && at != size) units.clear();
    return units;
}

// The sizes the sequence parameter sets of an H.264 packet state.
Size h264(const uint8_t* data, size_t size) {
    Size largest;
    // The type is the low 5 bits of the first byte: 0x67 gives 7.
    constexpr int kSps = 7;
    for (const auto& unit : nalUnits(data, size))
        if ((data[unit.first] & 0x1F) == kSps) h264Sps(data + unit.first + 1, unit.second - unit.first - 1, &largest);
    return largest;
}

// The sizes the sequence parameter sets of an HEVC packet state (after the
// two bytes of each unit's header).
Size hevc(const uint8_t* data, size_t size) {
    Size largest;
    // The type is the 6 bits above the lowest one of the first byte: 0x42 gives 33.
    constexpr int kSps = 33;
    for (const auto& unit : nalUnits(data, size))
        if (unit.second - unit.first > 2 && ((data[unit.first] >> 1) & 0x3F) == kSps)
            hevcSps(data + unit.first + 2, unit.second - unit.first - 2, &largest);
    return largest;
}

}  // namespace

// A null packet and any other codec give a default Size, just as a packet that states no size
// does, so callers cannot tell these cases apart.
Size largest(AVCodecID codec, const uint8_t* data, size_t size) {
    if (!data) return Size();
    if (codec == AV_CODEC_ID_AV1) return av1(data, size);
    if (codec == AV_CODEC_ID_VP9) return vp9(data, size);
    if (codec == AV_CODEC_ID_H264) return h264(data, size);
    if (codec == AV_CODEC_ID_HEVC) return hevc(data, size);
    return Size();
}

}  // namespace StatedPictureSize
}  // namespace Core
}  // namespace Quorvane
