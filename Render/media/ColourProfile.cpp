/*
 * Finds the ICC profile embedded in a PNG or JPEG and converts pixels from such a profile to sRGB
 * in place. pngProfile() and jpegProfile() walk the file's chunks or segments and return the
 * profile's bytes, or an empty string, which toSrgb() answers with kUnchanged. toSrgb() skips
 * profiles that act like sRGB, prefers the table-driven MatrixShaper, falls back on the lcms2
 * transform and splits large pictures over threads. pngGammaRamp() stands apart: it builds a
 * one-row PNG that carries another PNG's colour chunks over a ramp of all 256 levels.
 */
#include "media/ColourProfile.h"

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace Quorvane {
namespace Core {
namespace ColourProfile {

namespace {

// lcms2 handles are plain pointers; these deleters let unique_ptr release them on each return path
// of toSrgb().
struct ProfileClose {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDelete {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileClose>;
using Transform = std::unique_ptr<void, TransformDelete>;

// The transform moves every level of a coarse grid by at most one: the
// profile is sRGB for all purposes.
bool actsAsSrgb(cmsHTRANSFORM transform) {
    // Nine steps of 32 give 0, 32 and so on to 224, then 255 clipped from 256: 729 colours, few
    // enough to try before a picture is touched.
    constexpr int kSteps = 9;
    std::vector<unsigned char> grid;
    grid.reserve(kSteps * kSteps * kSteps * 4);
    for (int b = 0; b < kSteps; ++b)
        for (int g = 0; g < kSteps; ++g)
            for (int r = 0; r < kSteps; ++r) {
                auto level = [](int i) { return (unsigned char)std::min(255, i * 32); };
                grid.insert(grid.end(), {level(b), level(g), level(r), 255});
            }
    std::vector<unsigned char> out(grid.size());
    cmsDoTransform(transform, grid.data(), out.data(), (cmsUInt32Number)(grid.size() / 4));
    // Every fourth byte is alpha and says nothing about the colours. A difference of one level is
    // put down to rounding.
    for (size_t i = 0; i < grid.size(); ++i)
        if (i % 4 != 3 && std::abs((int)grid[i] - (int)out[i]) > 1) return false;
    return true;
}

uint32_t be32(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

// A matrix-and-curves profile's conversion to sRGB as tables and one matrix:
// each channel through its curve to linear light, the 3 x 3 matrix from the
// profile's colorants to sRGB's (both in the connection space), then sRGB's
// curve. Far cheaper per pixel than the general transform.
class MatrixShaper {
public:
    // On false the tables may be partly filled and the object must not convert anything; toSrgb()
    // drops it then.
    bool build(cmsHPROFILE profile, cmsHPROFILE srgb) {
        if (!cmsIsMatrixShaper(profile) || !cmsIsMatrixShaper(srgb)) return false;
        double from[3][3];
        double to[3][3];
        // Both matrices lead from linear RGB to the connection space, so the inverse of sRGB's
        // times the profile's goes straight from profile RGB to sRGB.
        if (!colorants(profile, from) || !colorants(srgb, to) || !invert(to)) return false;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double sum = 0;
                for (int k = 0; k < 3; ++k) sum += to[i][k] * from[k][j];
                // Entries below 2 keep a row's sum inside 32 bits; wider
                // gamuts go through the general transform.
                if (!(std::fabs(sum) < 2.0)) return false;
                // An entry is then at most 2 * 16384 = 32768. Three of them, each times a linear
                // 16384, add up to about 1.61 billion, below the int32_t limit of 2.15 billion.
                mMatrix[i][j] = (int32_t)std::lround(sum * kOne);
            }
        const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        for (int c = 0; c < 3; ++c) {
            // The curve belongs to the profile, so it is not freed here.
            auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(profile, curves[c]));
            if (!curve) return false;
            for (int v = 0; v < 256; ++v) {
                const float linear = cmsEvalToneCurveFloat(curve, (float)v / 255.0f);
                mLinear[c][v] = (int32_t)std::lround(std::min(1.0f, std::max(0.0f, linear)) * kOne);
            }
        }
        // Runs up to and including kOne, hence the table's extra entry. Level 8192 is linear 0.5
        // and encodes to 188.
        for (int k = 0; k <= kOne; ++k) {
            const double v = (double)k / kOne;
            const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
            mEncode[k] = (unsigned char)std::lround(std::min(1.0, std::max(0.0, encoded)) * 255.0);
        }
        return true;
    }

    // Pixels B, G, R, A in place; alpha kept.
    void convert(unsigned char* p, size_t count) const {
        for (size_t i = 0; i < count; ++i, p += 4) {
            // Pixels are stored B, G, R while tables and matrix are ordered red, green, blue. All
            // three values are read before the first is written, because the result replaces the
            // source.
            const int32_t r = mLinear[0][p[2]], g = mLinear[1][p[1]], b = mLinear[2][p[0]];
            p[2] = encode(mMatrix[0][0] * r + mMatrix[0][1] * g + mMatrix[0][2] * b);
            p[1] = encode(mMatrix[1][0] * r + mMatrix[1][1] * g + mMatrix[1][2] * b);
            p[0] = encode(mMatrix[2][0] * r + mMatrix[2][1] * g + mMatrix[2][2] * b);
        }
    }

private:
    // Fixed point: 1.0 is kOne for linear values and matrix entries.
    static constexpr int kBits = 14;
    static constexpr int32_t kOne = 1 << kBits;

    // A matrix row times a linear colour (scale kOne * kOne), rounded to kOne and clipped.
    unsigned char encode(int32_t v) const {
        // Colours outside sRGB land below 0 or above kOne, so the level is clipped before the
        // lookup. Full linear 1.0 arrives as 2^28 and shifts down to 16384, the last entry.
        const int32_t level = (v + (kOne >> 1)) >> kBits;
        return mEncode[level < 0 ? 0 : level > kOne ? kOne : level];
    }

    // Each colorant fills a column, so that the matrix times a linear (r, g, b) gives X, Y, Z.
    static bool colorants(cmsHPROFILE profile, double m[3][3]) {
        const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        for (int c = 0; c < 3; ++c) {
            auto* xyz = static_cast<cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
            if (!xyz) return false;
            m[0][c] = xyz->X;
            m[1][c] = xyz->Y;
            m[2][c] = xyz->Z;
        }
        return true;
    }

    static bool invert(double m[3][3]) {
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        // Written as a negated test so that a NaN determinant fails as well as one near 0.
        if (!(std::fabs(det) > 1e-12)) return false;
        double inv[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // The cyclic indices give each cofactor its sign without a separate factor. j
                // picks the rows and i the columns, which is the transpose an inverse needs: i =
                // 0, j = 1 uses rows 2 and 0, columns 1 and 2.
                const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
                inv[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
            }
        // Every entry is computed from the old matrix, so m is replaced only at the end.
        std::memcpy(m, inv, sizeof inv);
        return true;
    }

    int32_t mMatrix[3][3] = {};
    int32_t mLinear[3][256] = {};
    unsigned char mEncode[kOne + 1] = {};
};

// A profile is far below this; a larger inflated stream is not taken.
constexpr size_t kMaxProfileBytes = 4 << 20;

}  // namespace

std::string pngProfile(const unsigned char* data, size_t size) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!data || size < 8 || std::memcmp(data, kSignature, 8) != 0) return std::string();
    size_t at = 8;
    while (at + 8 <= size) {
        const uint32_t length = be32(data + at);
        const unsigned char* type = data + at + 4;
        // PNG places iCCP before the image data, so nothing after the first IDAT needs a look.
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
        // The loop condition keeps this subtraction from wrapping, and comparing this way avoids
        // adding a huge length to `at`.
        if (length > size - at - 8) break;
        if (std::memcmp(type, "iCCP", 4) != 0) {
            // Besides its data a chunk has 12 bytes: length, type and checksum, 4 each.
            at += 12 + (size_t)length;
            continue;
        }
        // Name, its NUL, the compression method (0: zlib), the stream.
        const unsigned char* body = data + at + 8;
        // A profile name has at most 79 bytes, so its NUL must be among the first 80.
        const unsigned char* nul = static_cast<const unsigned char*>(std::memchr(body, 0, std::min<size_t>(length, 80)));
        if (!nul || (size_t)(nul - body) + 2 > length || nul[1] != 0) return std::string();
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK) return std::string();
        stream.next_in = const_cast<unsigned char*>(nul + 2);
        stream.avail_in = (uInt)(length - (size_t)(nul - body) - 2);
        std::string out;
        int result = Z_OK;
        // Input that runs out early makes inflate() return something other than Z_OK, and reaching
        // the size limit leaves Z_OK standing. Only Z_STREAM_END, a complete stream, yields a
        // profile below.
        while (result == Z_OK && out.size() < kMaxProfileBytes) {
            unsigned char chunk[16384];
            stream.next_out = chunk;
            stream.avail_out = sizeof chunk;
            result = inflate(&stream, Z_NO_FLUSH);
            out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - stream.avail_out);
        }
        inflateEnd(&stream);
        return result == Z_STREAM_END ? out : std::string();
    }
    return std::string();
}

// Gives a ramp only for palette pictures and for grey below 8 bits, and only when a gAMA chunk
// stands before the image data; otherwise the string is empty.
std::string pngGammaRamp(const unsigned char* data, size_t size) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes are the signature and a whole IHDR chunk, 8 + 12 + 13. That puts the bit depth at
    // 24 and the colour type at 25.
    if (!data || size < 33 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return std::string();
    const unsigned bitDepth = data[24];
    const unsigned colourType = data[25];
    if (colourType != 3 && !(colourType == 0 && bitDepth < 8)) return std::string();
    std::string colourChunks;
    bool gamma = false;
    for (size_t at = 8; at + 8 <= size;) {
        const uint32_t length = be32(data + at);
        const char* type = reinterpret_cast<const char*>(data + at + 4);
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
        // The first test keeps the subtraction in the second from wrapping; the whole chunk must
        // be there because it may be copied.
        if (size - at < 12 || length > size - at - 12) break;
        if (std::memcmp(type, "gAMA", 4) == 0) gamma = true;
        // Copied with length and checksum, so these chunks fit into the new file unchanged.
        if (std::memcmp(type, "gAMA", 4) == 0 || std::memcmp(type, "cHRM", 4) == 0 ||
            std::memcmp(type, "sRGB", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0)
            colourChunks.append(reinterpret_cast<const char*>(data + at), 12 + (size_t)length);
        at += 12 + (size_t)length;
    }
    if (!gamma) return std::string();
    auto chunk = [](const std::string& type, const std::string& body) {
        std::string out;
        for (int k = 24; k >= 0; k -= 8) out += static_cast<char>((body.size() >> k) & 0xFF);
        out += type + body;
        // The checksum covers type and data but not the length.
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        for (int k = 24; k >= 0; k -= 8) out += static_cast<char>((crc >> k) & 0xFF);
        return out;
    };
    // 256 x 1 at 8 bits, RGB for a palette, grey for grey: width, height,
    // depth, colour type, then zeros.
    const bool grey = colourType == 0;
    // The explicit 13 is needed because the literal holds NUL bytes. Its first four, 0, 0, 1, 0,
    // are the width 256 in big-endian order.
    std::string header("\0\0\1\0\0\0\0\1\x08\x02\0\0\0", 13);
    if (grey) header[9] = 0;
    const size_t channels = grey ? 1 : 3;
    // The extra first byte is the row's filter type, 0 for none.
    std::string row(1 + 256 * channels, '\0');
    // In RGB each level fills three bytes: v = 3, 4 and 5 all give 1.
    for (size_t v = 0; v < 256 * channels; ++v) row[1 + v] = static_cast<char>(v / channels);
    uLongf packedSize = compressBound(static_cast<uLong>(row.size()));
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(row.data()),
                 static_cast<uLong>(row.size())) != Z_OK)
        return std::string();
    packed.resize(packedSize);
    // The colour chunks go between IHDR and IDAT, where PNG requires them.
    return std::string(reinterpret_cast<const char*>(kSignature), 8) + chunk("IHDR", header) + colourChunks +
           chunk("IDAT", packed) + chunk("IEND", std::string());
}

// A segment's 16-bit length cannot hold a large profile, so it may be split over several APP2
// segments. The parts are collected by index, in whatever order they come, and joined at the end.
std::string jpegProfile(const unsigned char* data, size_t size) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::string();
    std::vector<std::string> parts;
    size_t at = 2;
    while (at + 4 <= size && data[at] == 0xFF) {
        const unsigned char marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // the scan, or the end
        // The length counts its own two bytes but not the marker: with 16 the body has 14 bytes
        // and the next marker is 18 bytes on.
        const size_t length = (size_t)data[at + 2] << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size) break;
        const unsigned char* body = data + at + 4;
        const size_t bodySize = length - 2;
        // The body starts with 12 bytes of identifier, its NUL included, then one byte each for
        // the part's index and the count of parts.
        if (marker == 0xE2 && bodySize > 14 && std::memcmp(body, "ICC_PROFILE\0", 12) == 0) {
            const unsigned index = body[12];
            const unsigned count = body[13];
            // Indices start at 1. This test, and the one holding every count to the first
            // segment's, keep parts[index - 1] inside the vector.
            if (index == 0 || count == 0 || index > count) return std::string();
            if (parts.empty()) parts.resize(count);
            if (parts.size() != count) return std::string();
            parts[index - 1].assign(reinterpret_cast<const char*>(body + 14), bodySize - 14);
        }
        at += 2 + length;
    }
    std::string out;
    for (const std::string& part : parts) {
        // A profile with a gap is useless, so one absent part discards them all.
        if (part.empty()) return std::string();
        out += part;
    }
    return out;
}

// Only kConverted means that pixels were changed, and `cause` is written only along with
// kUnreadable.
Outcome toSrgb(const void* profile, size_t profileBytes, unsigned char* bgra, size_t count, std::string& cause) {
    if (!profile || profileBytes == 0 || !bgra || count == 0) return kUnchanged;
    Profile in(cmsOpenProfileFromMem(profile, (cmsUInt32Number)profileBytes));
    if (!in) {
        cause = "it is no ICC profile that can be read";
        return kUnreadable;
    }
    // A grey or CMYK profile does not fit the three-channel input format given to the transform.
    if (cmsGetColorSpace(in.get()) != cmsSigRgbData) return kUnchanged;
    Profile srgb(cmsCreate_sRGBProfile());
    // Without a cache the transform may run on several threads at once.
    Transform transform(cmsCreateTransform(in.get(), TYPE_BGRA_8, srgb.get(), TYPE_BGRA_8,
                                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE));
    if (!transform) {
        cause = "no conversion from it to sRGB can be built";
        return kUnreadable;
    }
    // Decided on the grid before any pixel is written, so kUnchanged leaves the picture untouched.
    if (actsAsSrgb(transform.get())) return kUnchanged;
    std::unique_ptr<MatrixShaper> shaper(new MatrixShaper());
    if (!shaper->build(in.get(), srgb.get())) shaper.reset();

    // Large pictures in a few slices at once.
    constexpr size_t kSlicePixels = 1 << 20;
    // hardware_concurrency() may return 0 when the number is not known.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // With four cores, 3,000,000 pixels make 3 slices of 1,000,000. Up to 1,048,576 pixels make a
    // single slice, and no thread is started.
    const size_t slices = std::min<size_t>({(count + kSlicePixels - 1) / kSlicePixels, cores, 4});
    auto convert = [&](size_t first, size_t last) {
        unsigned char* p = bgra + first * 4;
        if (shaper)
            shaper->convert(p, last - first);
        else
            cmsDoTransform(transform.get(), p, p, (cmsUInt32Number)(last - first));
    };
    if (slices <= 1) {
        convert(0, count);
        return kConverted;
    }
    std::vector<std::thread> workers;
    const size_t each = (count + slices - 1) / slices;
    // Slice 0 is left to the calling thread. `each` is rounded up, so the bounds are clipped to
    // count.
    for (size_t s = 1; s < slices; ++s) {
        const size_t first = std::min(count, s * each);
        const size_t last = std::min(count, (s + 1) * each);
        try {
            workers.emplace_back(convert, first, last);
        } catch (...) {
            convert(first, last);  // no thread to be had: this one does it
        }
    }
    convert(0, std::min(count, each));
    // The workers refer to this function's locals and write into the caller's pixels, so all must
    // end before it returns.
    for (std::thread& worker : workers) worker.join();
    return kConverted;
}

}  // namespace ColourProfile
}  // namespace Core
}  // namespace Quorvane
