/*
 * Rebuilds the file around a new colour map. The header fields choose whether a rewrite is due,
 * the old entries are copied or widened into a map that starts at index 0, and the result is
 * joined from the header with its image ID, the new map and the untouched rest. Since the map
 * changes size, the offsets in a footer are moved last.
 */
#include "media/TgaColourMap.h"

#include <algorithm>
#include <cstdint>

namespace Quorvane {
namespace Core {
namespace TgaColourMap {

namespace {

constexpr size_t kHeader = 18;

unsigned le16(const std::string& s, size_t at) {
    return (unsigned)(unsigned char)s[at] | (unsigned)(unsigned char)s[at + 1] << 8;
}

// A 5-bit level widened to 8 bits by repeating its top bits.
char widen5(unsigned v) { return (char)(v << 3 | v >> 2); }

}  // namespace

bool needsRewrite(const std::string& head) {
    if (head.size() < kHeader || head[1] != 1 || (head[2] != 1 && head[2] != 9) || head[16] != 8) return false;
    const unsigned entryBits = (unsigned char)head[7];
    return entryBits == 15 || entryBits == 16 || (le16(head, 3) != 0 && (entryBits == 24 || entryBits == 32));
}

std::string readable(const std::string& file) {
    if (!needsRewrite(file)) return std::string();
    const unsigned idLength = (unsigned char)file[0];
    const unsigned first = le16(file, 3);
    const unsigned length = le16(file, 5);
    const unsigned entryBits = (unsigned char)file[7];
    if (length == 0) return std::string();
    const size_t entryBytes = (entryBits + 7) / 8;
    const size_t mapAt = kHeader + idLength;
    // Entries of 15 bits take two bytes as those of 16 do: (15 + 7) / 8 = 2.
    const size_t pixelsAt = mapAt + (size_t)length * entryBytes;
    if (pixelsAt > file.size()) return std::string();
    // 8-bit indices reach the first 256 entries.
    const unsigned count = std::min(first + length, 256u);
    const size_t outBytes = entryBits == 32 ? 4 : 3;
    std::string map((size_t)count * outBytes, '\0');
    // Indices below the first stay zero: a map of 16 entries starting at 16 gives 32, the first 16
    // of them black. With a first index of 256 or more nothing is copied.
    for (unsigned index = first; index < count; ++index) {
        const size_t from = mapAt + (size_t)(index - first) * entryBytes;
        char* to = &map[(size_t)index * outBytes];
        if (entryBytes == 2) {
            const unsigned v = le16(file, from);
            to[0] = widen5(v & 31);
            to[1] = widen5(v >> 5 & 31);
            to[2] = widen5(v >> 10 & 31);
        } else {
            std::copy(file.begin() + (std::ptrdiff_t)from, file.begin() + (std::ptrdiff_t)(from + outBytes), to);
        }
    }
    std::string out = file.substr(0, mapAt);
    out[3] = out[4] = 0;
    out[5] = (char)(count & 0xFF);
    out[6] = (char)(count >> 8);
    out[7] = (char)(outBytes * 8);
    out += map + file.substr(pixelsAt);
    // A version 2 footer's offsets of the areas after the pixels move with them.
    static const std::string kSignature("TRUEVISION-XFILE.\0", 18);
    // A map that shrinks wraps this round, and the 32-bit sum below wraps back: 512 entries of 2
    // bytes become 256 of 3, which moves an offset by -256.
    const size_t moved = out.size() - file.size();
    if (out.size() >= 26 + pixelsAt && out.compare(out.size() - 18, 18, kSignature) == 0)
        for (size_t at = out.size() - 26; at < out.size() - 18; at += 4) {
            uint32_t offset = 0;
            for (int i = 3; i >= 0; --i) offset = offset << 8 | (unsigned char)out[at + (size_t)i];
            // Areas before the pixels have not moved, and an offset of 0 stays 0.
            if (offset < pixelsAt) continue;
            offset += (uint32_t)moved;
            for (int i = 0; i < 4; ++i) out[at + (size_t)i] = (char)(offset >> (8 * i) & 0xFF);
        }
    return out;
}

}  // namespace TgaColourMap
}  // namespace Core
}  // namespace Quorvane
