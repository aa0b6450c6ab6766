#include "foundation/MediaSignature.h"

#include <cstring>

#include "foundation/SafeFile.h"

namespace Quorvane {
namespace Core {
namespace MediaSignature {

namespace {

struct Signature {
    size_t offset;
    const char* bytes;
    size_t size;
};

#define QV_SIGNATURE(offset, text) {offset, text, sizeof(text) - 1}
const Signature kSignatures[] = {
    QV_SIGNATURE(0, "\x89PNG\r\n\x1a\n"),
    QV_SIGNATURE(0, "\xff\xd8\xff"),       // JPEG
    QV_SIGNATURE(0, "GIF87a"),
    QV_SIGNATURE(0, "GIF89a"),
    QV_SIGNATURE(0, "II*\0"),              // TIFF, little-endian
    QV_SIGNATURE(0, "MM\0*"),              // TIFF, big-endian
    QV_SIGNATURE(0, "8BPS"),               // Photoshop
    QV_SIGNATURE(4, "ftyp"),               // MP4, MOV, M4A, 3GP, HEIF
    QV_SIGNATURE(4, "moov"),               // QuickTime without ftyp
    QV_SIGNATURE(4, "mdat"),
    QV_SIGNATURE(4, "wide"),
    QV_SIGNATURE(0, "\x1a\x45\xdf\xa3"),   // Matroska, WebM
    QV_SIGNATURE(0, "FLV\x01"),
    QV_SIGNATURE(0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11"),  // ASF, WMV, WMA
    QV_SIGNATURE(0, "\0\0\x01\xba"),       // MPEG program stream
    QV_SIGNATURE(0, "ID3"),                // MP3 with a tag
    QV_SIGNATURE(0, "OggS"),
    QV_SIGNATURE(0, "fLaC"),
    QV_SIGNATURE(0, "#!AMR"),
    QV_SIGNATURE(0, "\0\x01\0\0"),         // TrueType
    QV_SIGNATURE(0, "true"),               // TrueType (Apple)
    QV_SIGNATURE(0, "OTTO"),               // OpenType with CFF outlines
    QV_SIGNATURE(0, "ttcf"),               // font collection
    QV_SIGNATURE(0, "wOFF"),
    QV_SIGNATURE(0, "wOF2"),
};
#undef QV_SIGNATURE

bool startsWith(const std::string& head, size_t offset, const char* bytes, size_t size) {
    return head.size() >= offset + size && std::memcmp(head.data() + offset, bytes, size) == 0;
}

}  // namespace

bool matches(const std::string& head) {
    for (const Signature& s : kSignatures)
        if (startsWith(head, s.offset, s.bytes, s.size)) return true;
    // RIFF holds WebP pictures, AVI videos and WAV audio; FORM holds AIFF.
    if (startsWith(head, 0, "RIFF", 4))
        for (const char* kind : {"WEBP", "AVI ", "WAVE"})
            if (startsWith(head, 8, kind, 4)) return true;
    if (startsWith(head, 0, "FORM", 4) && (startsWith(head, 8, "AIFF", 4) || startsWith(head, 8, "AIFC", 4)))
        return true;
    // BMP: "BM" and a known size of the info header.
    if (startsWith(head, 0, "BM", 2) && head.size() >= 18) {
        const unsigned info = static_cast<unsigned char>(head[14]) | static_cast<unsigned char>(head[15]) << 8;
        for (unsigned size : {12u, 40u, 52u, 56u, 64u, 108u, 124u})
            if (info == size && head[16] == 0 && head[17] == 0) return true;
    }
    // MPEG audio and AAC ADTS frames open with eleven set bits; MPEG transport
    // streams repeat a sync byte every 188 bytes.
    const auto byte = [&head](size_t i) { return static_cast<unsigned char>(head[i]); };
    if (head.size() >= 2 && byte(0) == 0xff && (byte(1) & 0xe0) == 0xe0) return true;
    if (head.size() > 188 && byte(0) == 0x47 && byte(188) == 0x47) return true;
    return false;
}

bool isMediaFile(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    const std::string head = SafeFile::readHead(path, kHeadSize);
    return !head.empty() && matches(head);
}

}  // namespace MediaSignature
}  // namespace Core
}  // namespace Quorvane
