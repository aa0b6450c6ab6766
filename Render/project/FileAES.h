// Encrypted packs: the version-2 template pack (AES-128-ECB with PKCS#5
// padding behind a 28-byte header carrying the key material) and the
// segment-encrypted copy of a file under a caller's key.
#pragma once

#include <cstdint>
#include <string>

class FileAES {
public:
    static constexpr int kHeaderSize = 28;
    // Plain bytes per encrypted segment of a keyed copy.
    static constexpr int kSegmentPlainSize = 160;
    // Width of the decimal length field before each segment.
    static constexpr int kSegmentLengthField = 5;

    // Writes the version-2 pack of folder + "/" + name to output.
    bool createPack(const std::string& folder, const std::string& name, const std::string& output);
    // Reads a version-2 pack; on failure out is empty and size 0.
    bool decodePack(const std::string& path, std::string& out, unsigned long& size);
    bool decodePack(const std::string& path);

    // Writes a copy of input whose leading 160-byte segments are encrypted
    // with successive 16-byte slices of key. The bool is not used.
    static bool createPack(const std::string& input, const std::string& output, std::string key, bool);
    // Restores a copy written by the keyed createPack.
    static bool decodePack(const std::string& input, const std::string& output, std::string key);

private:
    std::string mData;
    unsigned long mSize = 0;
};
