/*
 * Decodes BMP files into malloc'ed B, G, R, A pixels. takes(), size(), bytesToRead() and decode()
 * each parse the bytes anew through readHeader(), which settles whether the file is taken, and
 * nothing is kept between calls. decode() then asks refusal() about depth and compression, builds
 * a 256-entry palette and goes one of two ways: run-length data through decodeRle(), all else row
 * by row through palette lookup, plain bytes or one Channel per mask. fourthByteUnused() stands
 * apart and looks at the header by itself.
 */
#include "media/BmpReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Quorvane {
namespace Core {
namespace BmpReader {

namespace {

constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;

uint32_t le16(const unsigned char* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
// Built from single bytes, so neither the host's byte order nor the alignment of p matters; the
// caller makes sure that four bytes can be read.
uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

// One colour channel of a packed pixel: its mask's bits scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;  // largest value of the masked bits; 0 for no channel

    explicit Channel(uint32_t m = 0) : mask(m) {
        // A zero mask has no lowest set bit for the loop below to find. max stays 0, which
        // decode() tests before take(), because take() divides by it.
        if (!mask) return;
        while (!((mask >> shift) & 1u)) ++shift;
        // Green of 5-6-5 has the mask 0x07E0: shift becomes 5 and max 63.
        max = mask >> shift;
    }
    int bits() const {
        int n = 0;
        for (uint32_t v = max; v; v >>= 1) ++n;
        return n;
    }
    unsigned char take(uint32_t pixel) const {
        const uint32_t v = (pixel & mask) >> shift;
        const int n = bits();
        // Wider channels keep their top eight bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
        if (n > 8) return (unsigned char)(v >> (n - 8));
        // Rounds to the nearest level: a 5-bit 16 gives (16 * 255 + 15) / 31 = 132, and max itself
        // gives 255.
        return (unsigned char)((v * 255u + max / 2) / max);
    }
};

struct Header {
    uint32_t offset = 0;
    uint32_t infoSize = 0;
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bits = 0;
    uint32_t compression = 0;
    uint32_t colours = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
};

bool ownInfoSize(uint32_t size) { return size == 52 || size == 56 || size == 108 || size == 124; }

// The order is red, green, blue, so 5-6-5 with red in the low bits does not count as standard.
bool standard16(const uint32_t* m) {
    return (m[0] == 0xF800u && m[1] == 0x07E0u && m[2] == 0x001Fu) ||
           (m[0] == 0x7C00u && m[1] == 0x03E0u && m[2] == 0x001Fu);
}

// Of the 40-byte headers, this reader takes the ones the image library reads
// wrong or not at all: masks other than 5-6-5 and 5-5-5 (and every 32-bit
// one), the masks with alpha, and run-length data.
bool ownPlainHeader(const unsigned char* d, size_t size) {
    const uint32_t compression = le32(d + 30);
    const int bits = (int)le16(d + 28);
    if (compression == kRle8 || compression == kRle4) return true;
    // The masks follow the 54 bytes of both headers: four of them end at byte 70, three at byte
    // 66.
    if (compression == kAlphaBitFields) return size >= 14 + 40 + 16;
    if (compression != kBitFields || size < 14 + 40 + 12) return false;
    const uint32_t masks[3] = {le32(d + 54), le32(d + 58), le32(d + 62)};
    return bits != 16 || !standard16(masks);
}

// The header of a file this reader takes; false for anything else.
bool readHeader(const unsigned char* d, size_t size, Header& h) {
    // Eighteen bytes reach to the end of the info header's size field at 14, which must be read
    // before the rest can be bounds-checked.
    if (size < 18 || d[0] != 'B' || d[1] != 'M') return false;
    h.infoSize = le32(d + 14);
    if (size < 14 + (size_t)h.infoSize) return false;
    // Whatever passes has an info header of at least 40 bytes inside the buffer, so the fixed
    // fields below need no further size tests.
    if (!ownInfoSize(h.infoSize) && !(h.infoSize == 40 && ownPlainHeader(d, size))) return false;
    h.offset = le32(d + 10);
    const int32_t w = (int32_t)le32(d + 18);
    const int32_t ht = (int32_t)le32(d + 22);
    // A negative height means rows stored top down. INT32_MIN is refused because its negation does
    // not fit an int.
    if (w <= 0 || ht == 0 || ht == INT32_MIN) return false;
    h.width = w;
    h.topDown = ht < 0;
    h.height = ht < 0 ? -ht : ht;
    h.bits = (int)le16(d + 28);
    h.compression = le32(d + 30);
    h.colours = le32(d + 46);
    // A file with a 40-byte header may end before byte 66, and the masks then stay 0. In a palette
    // file these bytes can be colours; decode() uses the three masks only for bit fields.
    if (size >= 66)
        for (int i = 0; i < 3; ++i) h.masks[i] = le32(d + 54 + 4 * i);
    // A 40-byte header keeps its masks right after it, the alpha one only
    // with BI_ALPHABITFIELDS.
    const bool alphaMask = h.infoSize >= 56 || (h.infoSize == 40 && h.compression == kAlphaBitFields);
    h.masks[3] = alphaMask && size >= 70 ? le32(d + 66) : 0;
    return true;
}

// Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words
// or 12 bytes. A large width times the bits would overflow 32 bits, hence the casts.
uint64_t rowBytes(const Header& h) { return ((uint64_t)h.width * (uint64_t)h.bits + 31) / 32 * 4; }

bool isPalette(int bits) { return bits == 1 || bits == 4 || bits == 8; }

// Why the header cannot be decoded; "" when it can.
std::string refusal(const Header& h) {
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
        return "its " + std::to_string(h.bits) + " bits a pixel are not read";
    if (h.compression == kRle8 && h.bits != 8) return "RLE8 needs 8 bits a pixel";
    if (h.compression == kRle4 && h.bits != 4) return "RLE4 needs 4 bits a pixel";
    if ((h.compression == kBitFields || h.compression == kAlphaBitFields) && h.bits != 16 && h.bits != 32)
        return "bit fields need 16 or 32 bits a pixel";
    if (h.compression != kRgb && !rle && h.compression != kBitFields && h.compression != kAlphaBitFields)
        return "its compression " + std::to_string(h.compression) + " is not read";
    if (rle && h.topDown) return "a run-length picture cannot be stored top down";
    return std::string();
}

// Output row of the picture row stored n-th in the file.
int outRow(const Header& h, int stored) { return h.topDown ? h.height - 1 - stored : stored; }

// Checks nothing: x and row must lie inside the picture, which is why decodeRle() tests its
// position first.
void put(unsigned char* out, const Header& h, int x, int row, const unsigned char bgra[4]) {
    std::memcpy(out + ((size_t)row * (size_t)h.width + (size_t)x) * 4, bgra, 4);
}

// The run-length data from `at`; true when it ran to its end mark or filled the picture.
bool decodeRle(const unsigned char* d, size_t size, size_t at, const Header& h,
               const unsigned char (*palette)[4], unsigned char* out) {
    const bool four = h.compression == kRle4;
    // Moves and overlong runs can carry the position outside the picture, where pixel() only
    // counts on; 64 bits leave room for that.
    long long x = 0;
    long long y = 0;
    auto pixel = [&](unsigned index) {
        if (x < h.width && y < h.height) put(out, h, (int)x, (int)y, palette[index & 0xFF]);
        ++x;
    };
    while (at + 2 <= size) {
        // The data comes in byte pairs: a count above 0 repeats the value, a count of 0 turns the
        // value into a command or a literal length.
        const unsigned count = d[at];
        const unsigned value = d[at + 1];
        at += 2;
        if (count > 0) {
            // RLE4 alternates the two halves of the byte, high half first: count 5 with 0x12
            // writes 1, 2, 1, 2, 1.
            for (unsigned i = 0; i < count; ++i)
                pixel(four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            if (++y >= h.height) return true;
        } else if (value == 1) {  // end of picture
            return true;
        } else if (value == 2) {  // move
            if (at + 2 > size) return false;
            // The move is relative to the current position, and the pixels it skips keep the
            // colour decode() filled in beforehand.
            x += d[at];
            y += d[at + 1];
            at += 2;
            if (y >= h.height) return true;
        } else {  // `value` literal pixels, padded to whole 16-bit words
            // Five RLE4 literals take 3 bytes and one of padding, so `at` moves on by 4.
            const size_t bytes = four ? (value + 1) / 2 : value;
            if (at + bytes > size) return false;
            for (unsigned i = 0; i < value; ++i)
                pixel(four ? ((i & 1) ? (d[at + i / 2] & 0x0F) : (d[at + i / 2] >> 4)) : d[at + i]);
            at += bytes + (bytes & 1);
        }
    }
    return false;
}

}  // namespace

bool takes(const unsigned char* data, size_t size) {
    Header h;
    return data && readHeader(data, size, h);
}

bool size(const unsigned char* data, size_t size, int& width, int& height) {
    Header h;
    if (!data || !readHeader(data, size, h)) return false;
    width = h.width;
    height = h.height;
    return true;
}

uint64_t bytesToRead(const unsigned char* data, size_t size) {
    Header h;
    if (!data || !readHeader(data, size, h)) return 0;
    // Run-length data is at most a little longer than a row of 8-bit
    // literals a row; 32 bits a pixel covers both.
    const uint64_t rows = (uint64_t)h.width * 4 + 8;
    return (uint64_t)h.offset + rows * (uint64_t)h.height;
}

unsigned char* decode(const unsigned char* d, size_t size, int& width, int& height, std::string& error,
                      std::string& inPart) {
    inPart.clear();
    Header h;
    if (!d || !readHeader(d, size, h)) {
        error = "not a BMP with colour masks";
        return nullptr;
    }
    error = refusal(h);
    if (!error.empty()) return nullptr;

    unsigned char palette[256][4];
    std::memset(palette, 0, sizeof palette);
    // Entries the file does not store stay opaque black, so an index up to 255 can be looked up
    // whatever the file's palette holds.
    for (auto& entry : palette) entry[3] = 255;
    if (isPalette(h.bits)) {
        const size_t first = 14 + (size_t)h.infoSize;
        // The palette lies between the info header and the pixels: an offset 64 bytes past the
        // header leaves room for 16 entries, whatever count the header claims. An offset at or
        // before the palette's start gives none.
        const size_t stored = h.offset > first ? (std::min((size_t)h.offset, size) - first) / 4 : 0;
        size_t count = h.colours ? h.colours : (size_t)1 << h.bits;
        // A declared count of 0 stands for the full 2^bits. Taking the least of the three keeps
        // the reads inside the file and the writes inside the palette.
        count = std::min({count, stored, (size_t)1 << h.bits});
        for (size_t i = 0; i < count; ++i) {
            const unsigned char* p = d + first + 4 * i;
            palette[i][0] = p[0];
            palette[i][1] = p[1];
            palette[i][2] = p[2];
        }
    }

    const size_t pixels = (size_t)h.width * (size_t)h.height;
    // Zeroed, so rows that a short file lacks start out as transparent black; calloc also fails,
    // rather than wrapping, when pixels * 4 is too large.
    unsigned char* out = static_cast<unsigned char*>(std::calloc(pixels, 4));
    if (!out) {
        error = "no memory for its pixels";
        return nullptr;
    }
    width = h.width;
    height = h.height;

    if (h.compression == kRle8 || h.compression == kRle4) {
        // Moves and early line ends leave pixels unwritten; those show palette entry 0.
        for (size_t i = 0; i < pixels; ++i) std::memcpy(out + 4 * i, palette[0], 4);
        if (h.offset >= size || !decodeRle(d, size, h.offset, h, palette, out))
            inPart = "its run-length data ends before the picture does";
        return out;
    }

    const uint64_t stride = rowBytes(h);
    const uint64_t need = (uint64_t)h.offset + stride * (uint64_t)h.height;
    // A short file is no error here: inPart gets the message and the loop below still decodes the
    // rows that are there.
    if (need > size)
        inPart = "the file holds " + std::to_string(size) + " bytes, its " + std::to_string(h.width) + " x " +
                 std::to_string(h.height) + " pixels need at least " + std::to_string(need);
    const bool masked = h.compression == kBitFields || h.compression == kAlphaBitFields;
    Channel red, green, blue;
    if (h.bits == 16) {
        // Declared masks count only with a bit-field compression; otherwise 16-bit pixels are read
        // as 5-5-5 and 32-bit ones as B, G, R and a fourth byte.
        red = Channel(masked ? h.masks[0] : 0x7C00u);
        green = Channel(masked ? h.masks[1] : 0x03E0u);
        blue = Channel(masked ? h.masks[2] : 0x001Fu);
    } else {
        red = Channel(masked ? h.masks[0] : 0xFF0000u);
        green = Channel(masked ? h.masks[1] : 0xFF00u);
        blue = Channel(masked ? h.masks[2] : 0xFFu);
    }
    const Channel alpha(h.bits >= 16 ? h.masks[3] : 0);
    unsigned anyAlpha = 0;

    for (int stored = 0; stored < h.height; ++stored) {
        const uint64_t start = (uint64_t)h.offset + stride * (uint64_t)stored;
        // Stops at the first row that is not wholly in the file. Rows are taken in file order, so
        // a bottom-up picture lacks its top and a top-down one its bottom.
        if (start + stride > size) break;
        const unsigned char* row = d + start;
        const int y = outRow(h, stored);
        for (int x = 0; x < h.width; ++x) {
            unsigned char px[4] = {0, 0, 0, 255};
            if (isPalette(h.bits)) {
                const size_t bit = (size_t)x * h.bits;
                const unsigned byte = row[bit / 8];
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 1 gives bit 4 and a
                // shift of 8 - 4 - 4 = 0, the low half of byte 0.
                const unsigned index = (byte >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
                std::memcpy(px, palette[index], 4);
            } else if (h.bits == 24) {
                px[0] = row[3 * x];
                px[1] = row[3 * x + 1];
                px[2] = row[3 * x + 2];
            } else {
                const uint32_t v = h.bits == 16 ? le16(row + 2 * x) : le32(row + 4 * x);
                px[0] = blue.max ? blue.take(v) : 0;
                px[1] = green.max ? green.take(v) : 0;
                px[2] = red.max ? red.take(v) : 0;
                if (alpha.max) {
                    px[3] = alpha.take(v);
                    anyAlpha |= px[3];
                }
            }
            put(out, h, x, y, px);
        }
    }
    // An alpha mask whose values are all 0 is a writer's unused byte: opaque.
    if (alpha.max && anyAlpha == 0)
        for (size_t i = 0; i < pixels; ++i) out[4 * i + 3] = 255;
    return out;
}

bool fourthByteUnused(const unsigned char* data, size_t size) {
    if (!data || size < 30 || data[0] != 'B' || data[1] != 'M') return false;
    const uint32_t info = le32(data + 14);
    // The 12-byte header stores its sides in 16 bits each, which puts its bit count at 24 instead
    // of 28.
    if (info == 12) return le16(data + 24) == 32;
    if (info != 40 && info != 64) return false;
    return le16(data + 28) == 32;
}

}  // namespace BmpReader
}  // namespace Core
}  // namespace Quorvane
