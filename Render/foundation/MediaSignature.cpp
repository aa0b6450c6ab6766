#include "foundation/MediaSignature.h"

#include <cstring>

#include "foundation/SafeFile.h"

namespace Quorvane {
namespace Core {
namespace MediaSignature {

namespace {

// The first bytes of a file and the file's size. Reads past the bytes give 0.
class Head {
public:
    Head(const std::string& bytes, uint64_t fileSize) : mBytes(bytes), mFileSize(fileSize) {}

    size_t size() const { return mBytes.size(); }
    uint64_t fileSize() const { return mFileSize; }
    bool has(size_t offset, const char* text, size_t length) const {
        return offset <= size() && length <= size() - offset && std::memcmp(mBytes.data() + offset, text, length) == 0;
    }
    unsigned u8(size_t i) const { return i < size() ? static_cast<unsigned char>(mBytes[i]) : 0u; }
    uint32_t be16(size_t i) const { return u8(i) << 8 | u8(i + 1); }
    uint32_t le16(size_t i) const { return u8(i) | u8(i + 1) << 8; }
    uint32_t be32(size_t i) const { return be16(i) << 16 | be16(i + 2); }
    uint32_t le32(size_t i) const { return le16(i) | le16(i + 2) << 16; }
    uint64_t be64(size_t i) const { return uint64_t(be32(i)) << 32 | be32(i + 4); }
    // `length` bytes from `offset` on lie inside the file.
    bool fits(uint64_t offset, uint64_t length) const { return offset <= mFileSize && length <= mFileSize - offset; }

private:
    const std::string& mBytes;
    uint64_t mFileSize;
};

#define QV_HAS(head, offset, text) (head).has(offset, text, sizeof(text) - 1)

// Each kind checks its signature and enough of the structure after it that
// plain text cannot pass: a length that must fit the file, a version, a
// field that only holds binary values.

bool png(const Head& h) {
    // The signature, then the IHDR chunk of 13 bytes.
    return QV_HAS(h, 0, "\x89PNG\r\n\x1a\n") && h.be32(8) == 13 && QV_HAS(h, 12, "IHDR");
}

bool jpeg(const Head& h) { return QV_HAS(h, 0, "\xff\xd8\xff") && h.u8(3) >= 0xc0 && h.u8(3) != 0xff; }

bool gif(const Head& h) {
    if (!QV_HAS(h, 0, "GIF87a") && !QV_HAS(h, 0, "GIF89a")) return false;
    if (h.size() < 14 || h.le16(6) == 0 || h.le16(8) == 0) return false;
    size_t at = 13;
    if (h.u8(10) & 0x80) at += size_t(3) << ((h.u8(10) & 7) + 1);  // global colour table
    if (at >= h.size()) return true;
    switch (h.u8(at)) {
        case 0x21: {  // extension: graphic control, comment, plain text or application
            const unsigned label = h.u8(at + 1);
            return label == 0xf9 || label == 0xfe || label == 0x01 || label == 0xff;
        }
        case 0x2c:  // image: a local colour table or an LZW code size of 2 to 8
            return (h.u8(at + 9) & 0x80) || (h.u8(at + 10) >= 2 && h.u8(at + 10) <= 8);
        case 0x3b:  // trailer
            return true;
        default:
            return false;
    }
}

bool tiff(const Head& h) {
    const bool little = QV_HAS(h, 0, "II*\0"), big = QV_HAS(h, 0, "MM\0*");
    if (!little && !big) return false;
    const uint32_t directory = little ? h.le32(4) : h.be32(4);
    return directory >= 8 && h.fits(directory, 2);
}

bool photoshop(const Head& h) {
    // Version 1 (PSD) or 2 (PSB), six reserved zero bytes.
    return QV_HAS(h, 0, "8BPS") && (h.be16(4) == 1 || h.be16(4) == 2) && h.be32(6) == 0 && h.be16(10) == 0;
}

bool bmp(const Head& h) {
    if (!QV_HAS(h, 0, "BM") || h.size() < 18) return false;
    for (uint32_t info : {12u, 40u, 52u, 56u, 64u, 108u, 124u})
        if (h.le32(14) == info) return true;
    return false;
}

// RIFF (WebP, AVI, WAV) and FORM (AIFF): a size that fits the file (0 and
// all ones are left by writers that could not go back), then the form.
bool chunkSizeFits(const Head& h, uint32_t size) {
    return size == 0 || size == 0xffffffffu || (size >= 4 && h.fits(8, size));
}

bool riff(const Head& h) {
    if (!QV_HAS(h, 0, "RIFF") || !chunkSizeFits(h, h.le32(4))) return false;
    return QV_HAS(h, 8, "WEBP") || QV_HAS(h, 8, "AVI ") || QV_HAS(h, 8, "WAVE");
}

bool aiff(const Head& h) {
    return QV_HAS(h, 0, "FORM") && chunkSizeFits(h, h.be32(4)) && (QV_HAS(h, 8, "AIFF") || QV_HAS(h, 8, "AIFC"));
}

// ISO base media (MP4, MOV, M4A, 3GP, HEIF): boxes of known top-level types
// whose sizes fit the file, as far as the bytes read reach.
bool isoMedia(const Head& h) {
    static const char* const kTopLevel[] = {"ftyp", "styp", "moov", "mdat", "free", "skip", "wide", "pnot",
                                           "uuid", "moof", "mfra", "sidx", "meta", "pdin", "prft", "emsg"};
    uint64_t at = 0;
    int boxes = 0;
    while (at <= h.size() && h.size() - at >= 8) {
        bool known = false;
        for (const char* type : kTopLevel) known = known || h.has(size_t(at) + 4, type, 4);
        if (!known) return false;
        uint64_t size = h.be32(size_t(at));
        if (size == 1) {  // 64-bit size after the type
            if (h.size() - at < 16) break;
            size = h.be64(size_t(at) + 8);
            if (size < 16) return false;
        } else if (size == 0) {  // the box runs to the end of the file
            size = h.fileSize() > at ? h.fileSize() - at : 0;
            if (size < 8) return false;
        } else if (size < 8) {
            return false;
        }
        if (!h.fits(at, size)) return false;
        // A file type box: major brand, minor version and whole brands.
        if (h.has(size_t(at) + 4, "ftyp", 4) && (size < 16 || (size - 16) % 4 != 0)) return false;
        ++boxes;
        at += size;
    }
    return boxes > 0;
}

bool matroska(const Head& h) { return QV_HAS(h, 0, "\x1a\x45\xdf\xa3"); }

bool flv(const Head& h) {
    // Version 1, audio and video flags only, a header of 9 bytes.
    return QV_HAS(h, 0, "FLV\x01") && (h.u8(4) & 0xfa) == 0 && h.be32(5) == 9;
}

bool asf(const Head& h) { return QV_HAS(h, 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11"); }

bool mpegProgramStream(const Head& h) { return QV_HAS(h, 0, "\0\0\x01\xba"); }

// MPEG transport stream: the sync byte at 0, 188 and 376, and at every 188
// bytes the bytes read reach.
bool mpegTransportStream(const Head& h) {
    constexpr size_t kPacket = 188;
    if (h.size() <= 2 * kPacket) return false;
    for (size_t at = 0; at < h.size(); at += kPacket)
        if (h.u8(at) != 0x47) return false;
    return true;
}

bool id3(const Head& h) {
    // Version 2 to 4, revision 0, no undefined flag, a syncsafe size.
    if (!QV_HAS(h, 0, "ID3") || h.u8(3) < 2 || h.u8(3) > 4 || h.u8(4) != 0) return false;
    const unsigned undefinedFlags = h.u8(3) == 4 ? 0x0f : h.u8(3) == 3 ? 0x1f : 0x3f;
    if (h.u8(5) & undefinedFlags) return false;
    for (size_t i = 6; i < 10; ++i)
        if (h.size() <= i || h.u8(i) & 0x80) return false;
    return true;
}

bool ogg(const Head& h) { return QV_HAS(h, 0, "OggS") && h.u8(4) == 0 && h.u8(5) <= 7; }

bool flac(const Head& h) {
    // The stream information block comes first and is 34 bytes long.
    return QV_HAS(h, 0, "fLaC") && (h.u8(4) & 0x7f) == 0 && h.be32(4) << 8 >> 8 == 34;
}

// A byte plain text does not hold: a control character other than white
// space, or DEL.
bool binaryByte(unsigned c) { return (c < 0x20 && !(c >= 0x09 && c <= 0x0d)) || c == 0x7f; }

// AMR: its text line, then frames whose headers have their zero bits clear
// and a known type, with coded speech (never text only) in them.
bool amr(const Head& h) {
    static const int kNarrow[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, -1, -1, -1, -1, -1, -1, 0};
    static const int kWide[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, -1, -1, -1, -1, 0, 0};
    const bool wide = QV_HAS(h, 0, "#!AMR-WB\n");
    if (!wide && !QV_HAS(h, 0, "#!AMR\n")) return false;
    const int* sizes = wide ? kWide : kNarrow;
    size_t at = wide ? 9 : 6;
    int frames = 0;
    bool binary = false;
    while (at < h.size()) {
        const unsigned header = h.u8(at);
        const int size = sizes[(header >> 3) & 0x0f];
        if ((header & 0x83) != 0 || size < 0) return false;
        for (size_t i = at + 1; i <= at + size_t(size) && i < h.size(); ++i) binary = binary || binaryByte(h.u8(i));
        at += 1 + size_t(size);
        ++frames;
    }
    return frames > 0 && binary;
}

// MPEG audio and AAC ADTS frames open with eleven set bits, then fields
// whose reserved values they never take; an ADTS frame's length leads to the
// next frame's sync when the bytes read reach it.
bool mpegAudio(const Head& h) {
    if (h.size() < 4 || h.u8(0) != 0xff || (h.u8(1) & 0xe0) != 0xe0) return false;
    if ((h.u8(1) & 0x06) == 0) {  // layer 0: ADTS
        if ((h.u8(1) & 0xf6) != 0xf0 || h.size() < 7 || ((h.u8(2) >> 2) & 0x0f) >= 13) return false;
        const size_t length = (h.u8(3) & 0x03) << 11 | h.u8(4) << 3 | h.u8(5) >> 5;
        if (length < 7 || !h.fits(0, length)) return false;
        return length + 2 > h.size() || (h.u8(length) == 0xff && (h.u8(length + 1) & 0xf6) == 0xf0);
    }
    const unsigned version = (h.u8(1) >> 3) & 3, layer = (h.u8(1) >> 1) & 3;
    const unsigned bitrate = h.u8(2) >> 4, rate = (h.u8(2) >> 2) & 3;
    if (version == 1 || bitrate == 0x0f || rate == 3 || (h.u8(3) & 3) == 2) return false;
    if (bitrate == 0) return true;  // free format: no length to follow
    // Kilobits per second by version 1 or 2 and layer III, II or I.
    static const uint16_t kRates[2][3][15] = {
        {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
        {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}}};
    static const uint32_t kSampleRates[3] = {44100, 48000, 32000};
    const bool first = version == 3;
    const uint32_t bits = kRates[first ? 0 : 1][layer - 1][bitrate] * 1000u;
    const uint32_t samples = kSampleRates[rate] >> (first ? 0 : version == 2 ? 1 : 2);
    const uint32_t padding = (h.u8(2) >> 1) & 1;
    const size_t length = layer == 3 ? (12 * bits / samples + padding) * 4
                                     : (layer == 1 && !first ? 72 : 144) * bits / samples + padding;
    // The next frame's sync, where the bytes read reach it.
    return length + 2 > h.size() || (h.u8(length) == 0xff && (h.u8(length + 1) & 0xe0) == 0xe0);
}

// sfnt fonts (TrueType, OpenType): a table count whose search range
// matches, and a table directory that fits the file.
bool sfntDirectory(const Head& h, size_t at) {
    const uint32_t tables = h.be16(at + 4);
    if (tables == 0) return false;
    uint32_t power = 1;
    while (power * 2 <= tables) power *= 2;
    return h.be16(at + 6) == power * 16 && h.fits(at, 12 + uint64_t(tables) * 16);
}

bool sfnt(const Head& h) {
    return (QV_HAS(h, 0, "\0\x01\0\0") || QV_HAS(h, 0, "true") || QV_HAS(h, 0, "OTTO")) && sfntDirectory(h, 0);
}

bool fontCollection(const Head& h) {
    // Version 1 or 2, at least one font, the first font's directory valid.
    if (!QV_HAS(h, 0, "ttcf") || (h.be32(4) != 0x00010000 && h.be32(4) != 0x00020000)) return false;
    const uint32_t fonts = h.be32(8);
    if (fonts == 0 || !h.fits(12, uint64_t(fonts) * 4)) return false;
    const uint32_t first = h.be32(12);
    return uint64_t(first) + 12 > h.size() ? h.fits(first, 12) : sfntDirectory(h, first);
}

bool woff(const Head& h) {
    // A known flavour, the length of the whole file, tables, reserved 0.
    if (!QV_HAS(h, 0, "wOFF") && !QV_HAS(h, 0, "wOF2")) return false;
    const uint32_t flavour = h.be32(4);
    const bool known = flavour == 0x00010000 || QV_HAS(h, 4, "OTTO") || QV_HAS(h, 4, "true") || QV_HAS(h, 4, "ttcf");
    return known && h.be32(8) == h.fileSize() && h.be16(12) != 0 && h.be16(14) == 0;
}

#undef QV_HAS

bool (*const kKinds[])(const Head&) = {
    // Pictures.
    png, jpeg, gif, tiff, photoshop, bmp,
    // Containers, video and audio.
    riff, aiff, isoMedia, matroska, flv, asf, mpegProgramStream, mpegTransportStream, id3, ogg, flac, amr,
    mpegAudio,
    // Fonts.
    sfnt, fontCollection, woff,
};

}  // namespace

bool matches(const std::string& head, uint64_t fileSize) {
    const Head h(head, fileSize);
    for (bool (*kind)(const Head&) : kKinds)
        if (kind(h)) return true;
    return false;
}

bool isMediaFile(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    uint64_t fileSize = 0;
    const std::string head = SafeFile::readHead(path, kHeadSize, &fileSize);
    return !head.empty() && matches(head, fileSize);
}

}  // namespace MediaSignature
}  // namespace Core
}  // namespace Quorvane
