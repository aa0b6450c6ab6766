/*
 * Parses the first directory of a classic TIFF in the file's own byte order, answers questions
 * about its tags, and can append a copy of that directory with SamplesPerPixel added.
 * firstDirectory() does the checks the others depend on: once it succeeds, the entries are whole
 * 12-byte records and can be walked without further bounds tests. The added directory goes at the
 * end, so no offset stored in the file has to change.
 */
#include "media/TiffTags.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Quorvane {
namespace Core {
namespace TiffTags {

namespace {

constexpr uint32_t kSamplesPerPixel = 277;

struct Directory {
    bool big = false;  // byte order
    uint32_t at = 0;
    std::vector<unsigned char> entries;  // count * 12 bytes
    uint32_t next = 0;
};

uint32_t get16(const unsigned char* p, bool big) { return big ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0]; }
uint32_t get32(const unsigned char* p, bool big) {
    return big ? get16(p, true) << 16 | get16(p + 2, true) : get16(p + 2, false) << 16 | get16(p, false);
}
void put16(unsigned char* p, uint32_t v, bool big) {
    p[big ? 0 : 1] = (unsigned char)(v >> 8);
    p[big ? 1 : 0] = (unsigned char)v;
}
void put32(unsigned char* p, uint32_t v, bool big) {
    put16(p + (big ? 0 : 2), v >> 16, big);
    put16(p + (big ? 2 : 0), v & 0xFFFF, big);
}

// The first directory of a classic TIFF; false for anything else.
bool firstDirectory(const ByteRead& read, uint64_t fileSize, Directory& d) {
    unsigned char h[8];
    if (read(0, h, 8) != 8) return false;
    if (h[0] == 'I' && h[1] == 'I')
        d.big = false;
    else if (h[0] == 'M' && h[1] == 'M')
        d.big = true;
    else
        return false;
    // BigTIFF carries 43 here and has wider offsets, so it is turned away.
    if (get16(h + 2, d.big) != 42) return false;
    d.at = get32(h + 4, d.big);
    unsigned char c[2];
    if ((uint64_t)d.at + 2 > fileSize || read(d.at, c, 2) != 2) return false;
    const uint32_t count = get16(c, d.big);
    // Summed in 64 bits, as an offset near 4 GB would wrap in 32. Ten entries need 2 + 120 + 4 =
    // 126 bytes from the directory's start.
    if (count == 0 || (uint64_t)d.at + 2 + (uint64_t)count * 12 + 4 > fileSize) return false;
    d.entries.resize((size_t)count * 12);
    if (read(d.at + 2, d.entries.data(), d.entries.size()) != d.entries.size()) return false;
    unsigned char n[4];
    if (read(d.at + 2 + (uint64_t)count * 12, n, 4) != 4) return false;
    d.next = get32(n, d.big);
    return true;
}

bool hasTag(const Directory& d, uint32_t tag) {
    for (size_t i = 0; i < d.entries.size(); i += 12)
        if (get16(&d.entries[i], d.big) == tag) return true;
    return false;
}

// A tag's first value when it is a SHORT held in its entry; `fallback` otherwise.
uint32_t shortValue(const Directory& d, uint32_t tag, uint32_t fallback) {
    for (size_t i = 0; i < d.entries.size(); i += 12)
        if (get16(&d.entries[i], d.big) == tag && get16(&d.entries[i + 2], d.big) == 3 &&
            get32(&d.entries[i + 4], d.big) <= 2)
            return get16(&d.entries[i + 8], d.big);
    return fallback;
}

}  // namespace

bool lacksDefaults(const ByteRead& read, uint64_t fileSize) {
    Directory d;
    return firstDirectory(read, fileSize, d) && !hasTag(d, kSamplesPerPixel);
}

bool cmykInTiles(const ByteRead& read, uint64_t fileSize) {
    Directory d;
    // Tag 322 is TileWidth, 262 the photometric interpretation with 5 for separated inks, and 284
    // the planar configuration with 1 for interleaved samples. Absent sample and planar tags count
    // as 1, their default in the standard.
    return firstDirectory(read, fileSize, d) && hasTag(d, 322) && shortValue(d, 262, 0) == 5 &&
           shortValue(d, kSamplesPerPixel, 1) == 4 && shortValue(d, 284, 1) == 1;
}

std::string withDefaults(const std::string& file) {
    const ByteRead read = memoryRead(reinterpret_cast<const unsigned char*>(file.data()), file.size());
    Directory d;
    if (!firstDirectory(read, file.size(), d) || hasTag(d, kSamplesPerPixel)) return std::string();
    // Offsets are 32-bit: the new directory must start below 4 GB.
    const uint64_t at = (file.size() + 1) / 2 * 2;
    const size_t count = d.entries.size() / 12 + 1;
    // The entry count is a 16-bit field, so a directory already holding 65535 entries cannot take
    // one more.
    if (at + 2 + count * 12 + 4 > 0xFFFFFFFFull || count > 0xFFFF) return std::string();
    unsigned char entry[12] = {0};
    put16(entry, kSamplesPerPixel, d.big);
    put16(entry + 2, 3, d.big);  // SHORT
    put32(entry + 4, 1, d.big);
    put16(entry + 8, 1, d.big);
    std::vector<unsigned char> entries;
    bool placed = false;
    for (size_t i = 0; i < d.entries.size(); i += 12) {
        // TIFF wants entries in ascending tag order: with 262, 273 and 278 present, the new 277
        // goes in before 278.
        if (!placed && get16(&d.entries[i], d.big) > kSamplesPerPixel) {
            entries.insert(entries.end(), entry, entry + 12);
            placed = true;
        }
        entries.insert(entries.end(), d.entries.begin() + (long)i, d.entries.begin() + (long)i + 12);
    }
    // Every tag present is lower, so the new one goes last.
    if (!placed) entries.insert(entries.end(), entry, entry + 12);
    std::string out = file;
    // Directories start on an even offset: a file of 101 bytes gets one zero byte and the
    // directory starts at 102.
    out.resize((size_t)at, '\0');
    unsigned char word[4];
    put16(word, (uint32_t)count, d.big);
    out.append(reinterpret_cast<const char*>(word), 2);
    out.append(reinterpret_cast<const char*>(entries.data()), entries.size());
    // The link to the next directory is carried over, so later pages stay reachable.
    put32(word, d.next, d.big);
    out.append(reinterpret_cast<const char*>(word), 4);
    put32(word, (uint32_t)at, d.big);
    // Bytes 4 to 7 of the header now lead to the new directory; the old one stays behind as
    // unreferenced bytes.
    out.replace(4, 4, reinterpret_cast<const char*>(word), 4);
    return out;
}

}  // namespace TiffTags
}  // namespace Core
}  // namespace Quorvane
