/*
 * Picks plain reading, Decoder or FileAES by mVersion and leaves the result in mData and mSize,
 * from which unpack writes a file. getFileCodecVersion tells version-1 packs from the rest; a
 * version-2 pack is decoded as such only when the caller gives that version to the constructor.
 */
#include "project/FileCodec.h"

#include "project/Decoder.h"
#include "project/Encoder.h"
#include "project/FileAES.h"
#include "project/PackFileIO.h"

FileCodec::FileCodec(FileCodecVersion version) : mVersion(version) {}

// One value serves the whole process and both pack versions. Packs do not record it, so a reader
// cannot detect a different setting.
void FileCodec::setShiftMultiplier(uint8_t multiplier) { PackFileIO::gShiftMultiplier.store(multiplier); }

uint8_t FileCodec::shiftMultiplier() { return PackFileIO::gShiftMultiplier.load(); }

// With multiplier 100, seed 3 gives 300, whose low 8 bits are 44.
uint8_t FileCodec::shiftFromSeed(int8_t seed) { return PackFileIO::shiftFromSeed(seed); }

FileCodecVersion FileCodec::getFileCodecVersion(const std::string& path) {
    // A file that cannot be opened also counts as plain.
    return Decoder::validatePack(path) ? kFileCodecPackV1 : kFileCodecPlain;
}

bool FileCodec::decodePack(const std::string& path) {
    mData.clear();
    mSize = 0;
    bool ok = false;
    switch (mVersion) {
        case kFileCodecPlain:
            ok = PackFileIO::readWholeFile(path, mData);
            mSize = ok ? mData.size() : 0;
            break;
        case kFileCodecPackV1: {
            Decoder decoder;
            ok = decoder.decodePack(path, mData, mSize);
            break;
        }
        case kFileCodecPackV2: {
            FileAES aes;
            ok = aes.decodePack(path, mData, mSize);
            break;
        }
        default:
            break;
    }
    if (!ok) {
        mData.clear();
        mSize = 0;
    }
    return ok;
}

bool FileCodec::unpack(std::string path) {
    // Both fields are public, so the size is checked against the buffer before that many bytes are
    // taken from it.
    if (mSize == 0 || mSize > mData.size()) return false;
    return PackFileIO::writeWholeFile(path, mData.data(), mSize);
}

bool FileCodec::createPack(const std::string& folder, const std::string& name, const std::string& output) {
    switch (mVersion) {
        case kFileCodecPackV1: {
            Encoder encoder;
            return encoder.createPack(folder, name, output);
        }
        case kFileCodecPackV2: {
            FileAES aes;
            return aes.createPack(folder, name, output);
        }
        default:
            return false;
    }
}
