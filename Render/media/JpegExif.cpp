/*
 * Walks the marker segments of a JPEG up to its picture data, lists those that hold EXIF and takes
 * the orientation from the first of them. The walk copies that block's TIFF bytes into memory and
 * puts a Tiff over the copy. Its header() must run before orientation(), as it finds the byte
 * order that the later reads depend on. A flaw ends in one of two texts: a fault leaves the
 * orientation at 1, while a skip lets the reading go on.
 */
#include "media/JpegExif.h"

#include <algorithm>
#include <cstring>

namespace Quorvane {
namespace Core {
namespace JpegExif {

namespace {

// The TIFF structure inside an EXIF block; every read checked against `size`.
class Tiff {
public:
    // Only the pointer is kept, so the bytes must outlive this object.
    Tiff(const unsigned char* data, size_t size) : mData(data), mSize(size) {}

    bool header(uint32_t& firstIfd) {
        // Eight bytes hold the byte order, the number 42 and the first directory's offset, so the
        // reads below cannot run short.
        if (mSize < 8) return fail("it ends inside its TIFF header");
        if (mData[0] == 'I' && mData[1] == 'I')
            mBig = false;
        else if (mData[0] == 'M' && mData[1] == 'M')
            mBig = true;
        else
            return fail("its TIFF header has no byte order");
        uint32_t magic = 0;
        if (!u16(2, magic) || magic != 42) return fail("its TIFF header is not one");
        return u32(4, firstIfd);
    }

    // The orientation of the first directory, taken from its own entry when
    // that entry is whole; a flaw elsewhere (an entry cut off, a value or the
    // next directory beyond the block) is noted and skipped. False when the
    // directory itself cannot be read.
    bool orientation(uint32_t at, int& value) {
        uint32_t count = 0;
        // Offsets count from the start of the TIFF structure; one below 8 would overlap the
        // header.
        if (at < 8 || !u16(at, count)) return fail("its first directory lies beyond the block's end");
        uint32_t whole = count;
        if ((uint64_t)at + 2 + (uint64_t)count * 12 > mSize) {
            // With 100 bytes, a directory at 8 and a count of 10, the entries would need 130
            // bytes, so whole is (100 - 8 - 2) / 12 = 7. The subtraction cannot wrap, as the count
            // itself was read inside the block.
            whole = (uint32_t)((mSize - at - 2) / 12);
            skip("its first directory's " + std::to_string(count) + " entries run past the block's end");
        }
        for (uint32_t i = 0; i < whole; ++i) {
            const size_t entry = at + 2 + (size_t)i * 12;
            uint32_t tag = 0, type = 0, n = 0, offset = 0;
            // These results need no test: whole keeps the 12 bytes of each entry inside the block.
            u16(entry, tag);
            u16(entry + 2, type);
            u32(entry + 4, n);
            u32(entry + 8, offset);
            // Taken in 64 bits, since a count near 2^32 times 8 would wrap in 32 and pass the
            // check. Values of up to 4 bytes stand in the entry itself; only for longer ones is
            // the last field an offset.
            const uint64_t bytes = (uint64_t)n * typeSize(type);
            if (bytes > 4 && (uint64_t)offset + bytes > mSize) {
                skip("the value of its tag " + std::to_string(tag) + " lies beyond the block's end");
                continue;
            }
            if (tag == 0x0112 && type == 3 && n >= 1) {
                uint32_t v = 0;
                // A single SHORT fills the first two bytes of the field in either byte order, so
                // it is read there and not cut out of `offset`. A number outside 1 to 8 leaves the
                // caller's value as it was.
                u16(entry + 8, v);
                if (v >= 1 && v <= 8) value = (int)v;
            }
        }
        if (whole == count) {
            uint32_t next = 0;
            if (!u32(at + 2 + (size_t)count * 12, next))
                skip("its first directory's next-directory pointer runs past the block's end");
            else if (next != 0 && (uint64_t)next + 2 > mSize)
                skip("its next directory lies beyond the block's end");
        }
        return true;
    }

    const std::string& fault() const { return mFault; }
    const std::string& skipped() const { return mSkipped; }

private:
    static uint64_t typeSize(uint32_t type) {
        switch (type) {
            case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
            case 3: case 8: return 2;                   // SHORT, SSHORT
            case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
            case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
            default: return 1;
        }
    }
    bool u16(size_t at, uint32_t& v) const {
        if (at + 2 > mSize) return false;
        const unsigned char* p = mData + at;
        v = mBig ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
        return true;
    }
    bool u32(size_t at, uint32_t& v) const {
        uint32_t a = 0, b = 0;
        if (!u16(at, a) || !u16(at + 2, b)) return false;
        v = mBig ? a << 16 | b : b << 16 | a;
        return true;
    }
    bool fail(const std::string& why) {
        mFault = why;
        return false;
    }
    void skip(const std::string& why) {
        if (!mSkipped.empty()) mSkipped += ", ";
        mSkipped += why;
    }

    const unsigned char* mData;
    size_t mSize;
    bool mBig = false;
    std::string mFault;
    std::string mSkipped;
};

}  // namespace

Blocks find(const ByteRead& read, uint64_t fileSize) {
    Blocks out;
    unsigned char m[4];
    // Without the start marker the result stays empty: orientation 1 and no fault.
    if (read(0, m, 2) != 2 || m[0] != 0xFF || m[1] != 0xD8) return out;
    bool first = true;
    uint64_t at = 2;
    while (at + 4 <= fileSize && read(at, m, 4) == 4) {
        if (m[0] != 0xFF) break;
        const unsigned marker = m[1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // the picture data, or the end
        const uint64_t length = (uint64_t)m[2] << 8 | m[3];
        if (length < 2) break;
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // ends at 2 + 2 + 16 = 20.
        const uint64_t end = std::min(at + 2 + length, fileSize);
        unsigned char sig[4];
        // APP1 also carries other data, such as XMP, so the signature decides.
        if (marker == 0xE1 && end >= at + 8 && read(at + 4, sig, 4) == 4 && std::memcmp(sig, "Exif", 4) == 0) {
            out.segments.emplace_back(at, end);
            if (first) {
                first = false;
                // The TIFF structure follows "Exif" and two zero bytes.
                const uint64_t from = std::min(end, at + 4 + 6);
                std::vector<unsigned char> block((size_t)(end - from));
                const size_t got = block.empty() ? 0 : read(from, block.data(), block.size());
                Tiff t(block.data(), std::min(got, block.size()));
                uint32_t ifd = 0;
                // Held apart from the result, which takes it only when both reads succeed.
                int orientation = 1;
                if (end < at + 2 + length || got < block.size())
                    out.fault = "the file ends inside it";
                else if (t.header(ifd) && t.orientation(ifd, orientation)) {
                    out.orientation = orientation;
                    out.skipped = t.skipped();
                } else {
                    out.fault = t.fault();
                }
            }
        }
        // Uses the declared length, not `end`: after a segment cut by the file's end this passes
        // fileSize and the walk stops.
        at += 2 + length;
    }
    return out;
}

Blocks find(const unsigned char* data, size_t size) { return find(memoryRead(data, size), size); }

}  // namespace JpegExif
}  // namespace Core
}  // namespace Quorvane
