// Small file helpers shared by the pack readers and writers.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/SafeFile.h"

namespace PackFileIO {

// The six magic bytes that open every pack.
constexpr char kMagic[6] = {'Q', 'V', 'A', 'T', 'A', '\0'};

// Turns a pack's seed byte into its shift byte; one setting for every reader
// and writer, since a pack must be read with the value it was written with.
constexpr uint8_t kDefaultShiftMultiplier = 0xA7;
inline std::atomic<uint8_t> gShiftMultiplier{kDefaultShiftMultiplier};

inline uint8_t shiftFromSeed(int8_t seed) {
    return (uint8_t)((int)seed * (int)gShiftMultiplier.load());
}

inline bool hasMagic(const void* bytes) { return std::memcmp(bytes, kMagic, sizeof(kMagic)) == 0; }

inline int32_t readInt32LE(const uint8_t* p) {
    uint32_t v = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    return (int32_t)v;
}

inline void writeInt32LE(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v & 0xFF);
    p[1] = (uint8_t)((v >> 8) & 0xFF);
    p[2] = (uint8_t)((v >> 16) & 0xFF);
    p[3] = (uint8_t)((v >> 24) & 0xFF);
}

// Appends everything from the current position of f to the end onto out.
inline bool readRest(FILE* f, std::string& out) {
    char buffer[65536];
    for (;;) {
        size_t n = std::fread(buffer, 1, sizeof(buffer), f);
        out.append(buffer, n);
        if (n < sizeof(buffer)) return std::ferror(f) == 0;
    }
}

// Opens a template file for reading when it is a regular file; a refusal is
// logged unless `quiet`.
inline FILE* openForReading(const std::string& path, bool quiet = false) {
    return Quorvane::Core::SafeFile::fopenRegular(path, quiet ? nullptr : "Template file");
}

// Reads the whole file into out (replacing its content).
inline bool readWholeFile(const std::string& path, std::string& out) {
    out.clear();
    FILE* f = openForReading(path);
    if (!f) return false;
    bool ok = readRest(f, out);
    std::fclose(f);
    if (!ok) out.clear();
    return ok;
}

// Creates or truncates path and writes size bytes of data to it.
inline bool writeWholeFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

}  // namespace PackFileIO
