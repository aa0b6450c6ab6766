// Reader of version-1 packs (see Encoder for the layout).
#pragma once

#include <cstdint>
#include <string>

#include "project/Encoder.h"

class Decoder {
public:
    Decoder();

    // The file starts with the magic "QVATA\0" and a count above 0.
    static bool validatePack(const std::string& path);

    // Reads a version-1 pack: out receives the body, size the entry's size.
    // On failure out is empty and size 0.
    bool decodePack(const std::string& path, std::string& out, unsigned long& size);
    // The same into the decoder's own buffer.
    bool decodePack(const std::string& path);
    // Writes the first size bytes of the own buffer to path.
    bool unpack(std::string path);

private:
    uint8_t mHeader[Encoder::kHeaderSize];
    Encoder::PackFileEntry mEntry;
    uint8_t mShift = 0;
    std::string mData;
    unsigned long mSize = 0;
};
