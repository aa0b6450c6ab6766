/*
 * Undoes the byte shifts of a version-1 pack and keeps the body in memory. The header gives
 * modulus, direction and seed; the seed yields the shift, which first restores the 60-byte entry,
 * and the entry's size then tells how many body bytes to restore. unpack writes the buffer filled
 * by the one-argument decodePack, so that call must come first.
 */
#include "project/Decoder.h"

#include <cstdio>
#include <cstring>

#include "project/PackFileIO.h"

namespace {

constexpr int kModulusOffset = 6;
constexpr int kCountOffset = 8;
constexpr int kDirectionOffset = 12;
constexpr int kSeedOffset = 13;

struct FileCloser {
    FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

bool readHeader(FILE* f, uint8_t* header) {
    if (std::fread(header, 1, Encoder::kHeaderSize, f) != (size_t)Encoder::kHeaderSize) return false;
    return PackFileIO::hasMagic(header) && PackFileIO::readInt32LE(header + kCountOffset) > 0;
}

}  // namespace

Decoder::Decoder() {
    std::memset(mHeader, 0, sizeof(mHeader));
    std::memset(&mEntry, 0, sizeof(mEntry));
}

bool Decoder::validatePack(const std::string& path) {
    FILE* f = PackFileIO::openForReading(path, true);
    if (!f) return false;
    FileCloser closer{f};
    uint8_t header[Encoder::kHeaderSize];
    return readHeader(f, header);
}

bool Decoder::decodePack(const std::string& path, std::string& out, unsigned long& size) {
    out.clear();
    size = 0;
    FILE* f = PackFileIO::openForReading(path);
    if (!f) return false;
    FileCloser closer{f};
    if (!readHeader(f, mHeader)) return false;

    const bool alternate = mHeader[kDirectionOffset] != 0;
    const int modulus = (int8_t)mHeader[kModulusOffset];
    // The modulus divides byte positions below, so 0 would be a division by zero. Bytes of 128 and
    // up read as negative and are refused too.
    if (modulus <= 0) return false;
    mShift = PackFileIO::shiftFromSeed((int8_t)mHeader[kSeedOffset]);

    uint8_t entry[Encoder::kEntrySize];
    if (std::fread(entry, 1, sizeof(entry), f) != sizeof(entry)) return false;
    // Entry: with alternation, positions off the modulus were shifted up.
    for (int i = 0; i < Encoder::kEntrySize; ++i) {
        // With alternation, modulus 3 and shift 10, entry bytes 0, 3 and 6 gain 10 and bytes 1, 2
        // and 4 lose 10, wrapping at 256.
        if (alternate && i % modulus != 0)
            entry[i] = (uint8_t)(entry[i] - mShift);
        else
            entry[i] = (uint8_t)(entry[i] + mShift);
    }
    std::memcpy(&mEntry, entry, sizeof(mEntry));
    const unsigned long entrySize = (uint32_t)PackFileIO::readInt32LE(entry + 52);

    // Bytes beyond the entry's size are accepted and stay in out unshifted, so callers must go by
    // size, not by out.size().
    if (!PackFileIO::readRest(f, out) || out.size() < entrySize) {
        out.clear();
        out.shrink_to_fit();
        return false;
    }
    // Body: the opposite rule, positions on the modulus were shifted up.
    unsigned char* body = reinterpret_cast<unsigned char*>(&out[0]);
    for (unsigned long i = 0; i < entrySize; ++i) {
        if (alternate && i % (unsigned long)modulus == 0)
            body[i] = (uint8_t)(body[i] - mShift);
        else
            body[i] = (uint8_t)(body[i] + mShift);
    }
    size = entrySize;
    return true;
}

bool Decoder::decodePack(const std::string& path) { return decodePack(path, mData, mSize); }

bool Decoder::unpack(std::string path) {
    if (mSize == 0) return false;
    return PackFileIO::writeWholeFile(path, mData.data(), mSize);
}
