// Reads any template file, plain or packed, into memory.
//
//   FileCodec codec(FileCodec::getFileCodecVersion(path));
//   codec.decodePack(path);
//   parse(codec.mData.data(), codec.mSize);   // exactly mSize bytes
#pragma once

#include <cstdint>
#include <string>

#include "project/PackFileIO.h"

enum FileCodecVersion : int {
    kFileCodecPlain = 0,
    kFileCodecPackV1 = 1,
    kFileCodecPackV2 = 2,
};

class FileCodec {
public:
    // Multiplier that turns a pack's seed byte into its shift byte; the same
    // value must be used to write and to read a pack.
    static constexpr uint8_t kDefaultShiftMultiplier = PackFileIO::kDefaultShiftMultiplier;

    explicit FileCodec(FileCodecVersion version);

    // 1 for a version-1 pack, else 0 (plain). Never answers 2.
    static FileCodecVersion getFileCodecVersion(const std::string& path);

    // Clears mData/mSize, then decodes the file by mVersion. False when the
    // file cannot be opened or read, or is not a valid pack of that version.
    bool decodePack(const std::string& path);
    // Writes the first mSize bytes of mData to path.
    bool unpack(std::string path);
    // Packs folder + "/" + name into output (versions 1 and 2).
    bool createPack(const std::string& folder, const std::string& name, const std::string& output);

    // Shift multiplier setting of the pack formats (default kDefaultShiftMultiplier).
    static void setShiftMultiplier(uint8_t multiplier);
    static uint8_t shiftMultiplier();
    // The shift byte of a seed byte: low 8 bits of seed * multiplier.
    static uint8_t shiftFromSeed(int8_t seed);

    FileCodecVersion mVersion;
    std::string mData;
    unsigned long mSize = 0;
};
