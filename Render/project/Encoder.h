// Writer of version-1 packs: a 16-byte header, one 60-byte entry and the
// file's bytes, entry and body shifted by a per-pack amount.
#pragma once

#include <cstdint>
#include <string>

class Encoder {
public:
#pragma pack(push, 1)
    struct PackFileEntry {
        char name[52];
        uint32_t size;
        uint32_t offset;
    };
#pragma pack(pop)
    static_assert(sizeof(PackFileEntry) == 60, "pack entry is 60 bytes");

    static constexpr int kHeaderSize = 16;
    static constexpr int kEntrySize = 60;
    // Base of the position modulus chosen by the writer.
    static constexpr int kModulusBase = 7;

    Encoder();

    // Fills entry for folder + "/" + name: name bytes, size, offset 0.
    bool createEntry(const std::string& folder, const std::string& name, PackFileEntry* entry);
    // Writes the version-1 pack of folder + "/" + name to output.
    bool createPack(const std::string& folder, const std::string& name, const std::string& output);

    // Seeds the random generator with a fixed value instead of the time.
    void setRandomSeed(unsigned int seed);

private:
    uint8_t mHeader[kHeaderSize];
    uint8_t mShift = 0;
    bool mFixedSeed = false;
    unsigned int mSeed = 0;
};
