/*
 * Builds a version-1 pack of one file in memory and writes it in a single call at the end, so a
 * failure before that leaves the output path untouched. Two random draws pick direction and seed;
 * the shift follows from the seed and the modulus from the shift. The header stores all of these
 * but the shift, which Decoder derives again before it applies the inverse rules.
 */
#include "project/Encoder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "project/PackFileIO.h"

namespace {

bool isRegularFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Encoder::Encoder() { std::memset(mHeader, 0, sizeof(mHeader)); }

void Encoder::setRandomSeed(unsigned int seed) {
    mFixedSeed = true;
    mSeed = seed;
}

bool Encoder::createEntry(const std::string& folder, const std::string& name, PackFileEntry* entry) {
    if (!entry) return false;
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long length = ok ? std::ftell(f) : -1;
    std::fclose(f);
    // The entry stores the size in 32 bits.
    if (length < 0 || (unsigned long)length > std::numeric_limits<uint32_t>::max()) return false;

    std::memset(entry, 0, sizeof(*entry));
    // A name of 52 bytes or more is cut to the field and has no zero byte after it.
    std::memcpy(entry->name, name.data(), std::min(name.size(), sizeof(entry->name)));
    entry->size = (uint32_t)length;
    entry->offset = 0;
    return true;
}

bool Encoder::createPack(const std::string& folder, const std::string& name, const std::string& output) {
    // This reseeds rand for the whole process. A fixed seed repeats the same choices only while
    // the draws keep their order, direction before seed.
    std::srand(mFixedSeed ? mSeed : (unsigned int)std::time(nullptr));
    const uint8_t direction = (uint8_t)(std::rand() & 1);
    int8_t seed = (int8_t)(uint8_t)(std::rand() % 256);
    // A draw of 200 turns into -56 as int8_t and so becomes 1; the stored seed lies within 1 to
    // 127.
    if (seed <= 0) seed = 1;
    mShift = PackFileIO::shiftFromSeed(seed);
    // The remainder keeps the sign: shift 10 gives 3, while shift 200 counts as -56, gives 0 and
    // is raised to 1. The modulus thus stays within 1 to 6.
    int8_t modulus = (int8_t)((int8_t)mShift % kModulusBase);
    if (modulus <= 0) modulus = 1;

    std::memset(mHeader, 0, sizeof(mHeader));
    std::memcpy(mHeader, PackFileIO::kMagic, sizeof(PackFileIO::kMagic));
    mHeader[6] = (uint8_t)modulus;
    mHeader[12] = direction;
    mHeader[13] = (uint8_t)seed;

    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    PackFileEntry entry;
    std::memset(&entry, 0, sizeof(entry));
    int32_t count = 0;
    while (struct dirent* item = ::readdir(dir)) {
        // Directory entries hold no slash, so name must be a direct child of folder. It can match
        // once at most, which makes the offset below 60 + 16 = 76.
        if (name != item->d_name || !isRegularFile(folder + "/" + name)) continue;
        ++count;
        if (!createEntry(folder, name, &entry)) {
            ::closedir(dir);
            return false;
        }
    }
    ::closedir(dir);
    if (count == 0) return false;
    PackFileIO::writeInt32LE(mHeader + 8, (uint32_t)count);
    entry.offset = (uint32_t)(count * kEntrySize + kHeaderSize);

    uint8_t entryBytes[kEntrySize];
    std::memcpy(entryBytes, &entry, sizeof(entryBytes));
    PackFileIO::writeInt32LE(entryBytes + 52, entry.size);
    PackFileIO::writeInt32LE(entryBytes + 56, entry.offset);
    const bool alternate = direction != 0;
    for (int i = 0; i < kEntrySize; ++i) {
        if (alternate && i % modulus != 0)
            entryBytes[i] = (uint8_t)(entryBytes[i] + mShift);
        else
            entryBytes[i] = (uint8_t)(entryBytes[i] - mShift);
    }

    std::string body;
    if (!PackFileIO::readWholeFile(folder + "/" + name, body) || body.size() < entry.size) return false;
    // The file may have grown since createEntry measured it; the surplus is dropped so that body
    // and entry agree. A file that shrank was refused above.
    body.resize(entry.size);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&body[0]);
    for (unsigned long i = 0; i < entry.size; ++i) {
        if (alternate && i % (unsigned long)modulus == 0)
            bytes[i] = (uint8_t)(bytes[i] + mShift);
        else
            bytes[i] = (uint8_t)(bytes[i] - mShift);
    }

    std::string pack;
    pack.reserve(kHeaderSize + kEntrySize + body.size());
    pack.append(reinterpret_cast<const char*>(mHeader), kHeaderSize);
    pack.append(reinterpret_cast<const char*>(entryBytes), kEntrySize);
    pack.append(body);
    return PackFileIO::writeWholeFile(output, pack.data(), pack.size());
}
