/*
 * Encrypts and decrypts files in two separate layouts. The pack form puts a 28-byte header before
 * one ciphertext of the whole file, and both directions rebuild the AES key from that header with
 * buildKey. The keyed form encrypts leading 160-byte segments, at most one per slice of the
 * caller's key, each behind a 5-byte length, and copies the remaining bytes unchanged. It stores
 * no segment count, so its reader works the count out from the file length before it creates the
 * output.
 */
#include "project/FileAES.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "project/AES.h"
#include "project/PackFileIO.h"

namespace {

constexpr int kDirectionOffset = 6;
constexpr int kKeyMaterialOffset = 7;
constexpr int kSeedOffset = 23;
constexpr int kVersionOffset = 24;
constexpr int kCopyPiece = 1024;
// Ciphertext bytes of one segment: 160 plain bytes plus a full pad block.
constexpr unsigned long kSegmentCipherSize = (FileAES::kSegmentPlainSize / AES_BLOCKLEN + 1) * AES_BLOCKLEN;

// Setting f to null takes the file back from the closer, for a caller that closes it itself to see
// the result of fclose.
struct FileCloser {
    FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
typedef std::unique_ptr<char, FreeDeleter> MallocBuffer;

// Key byte i is key-material byte i shifted up (direction set) or down by the
// seed's shift.
void buildKey(const uint8_t* header, uint8_t* key) {
    const uint8_t shift = PackFileIO::shiftFromSeed((int8_t)header[kSeedOffset]);
    // Writer and reader run this same rule on the same header, so the direction is not reversed
    // for decryption. Results wrap at 256: material 250 shifted up by 10 gives 4.
    const bool up = header[kDirectionOffset] != 0;
    for (int i = 0; i < AES_KEYLEN; ++i) {
        const uint8_t material = header[kKeyMaterialOffset + i];
        key[i] = up ? (uint8_t)(material + shift) : (uint8_t)(material - shift);
    }
}

// Gives -1 on failure; otherwise the position is back at byte 0, where the callers start reading.
long fileLength(FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    long length = std::ftell(f);
    if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
    return length;
}

// Slice s (from 1) of the caller's key: 16 bytes, zero-padded.
void sliceKey(const std::string& key, unsigned long s, uint8_t* out) {
    std::memset(out, 0, AES_KEYLEN);
    const size_t start = (size_t)(s - 1) * AES_KEYLEN;
    // For a 20-byte key, slice 2 starts at 16, takes the last 4 bytes and keeps 12 zeros. The
    // check stops a slice past the end of the key from reading outside it.
    if (start < key.size()) std::memcpy(out, key.data() + start, std::min<size_t>(AES_KEYLEN, key.size() - start));
}

unsigned long sliceCount(const std::string& key) { return key.size() / AES_KEYLEN + 1; }

// Number of segments the writer puts into a copy of a length-byte input.
unsigned long segmentsForInput(unsigned long length, unsigned long slices) {
    // A 1000-byte input with a 20-byte key gets min(2, 6) = 2 segments; an input under 160 bytes
    // gets none and is copied as it is.
    return std::min(slices, length / FileAES::kSegmentPlainSize);
}

bool copyRest(FILE* in, FILE* out) {
    char piece[kCopyPiece];
    for (;;) {
        size_t n = std::fread(piece, 1, sizeof(piece), in);
        if (n > 0 && std::fwrite(piece, 1, n, out) != n) return false;
        // fread comes up short only at the end of the file or on an error, and ferror tells the
        // two apart.
        if (n < sizeof(piece)) return std::ferror(in) == 0;
    }
}

// Parses the 5-byte length field: decimal digits ended by a zero byte.
bool parseLengthField(const char* field, unsigned long& value) {
    value = 0;
    int i = 0;
    for (; i < FileAES::kSegmentLengthField && field[i] != '\0'; ++i) {
        if (field[i] < '0' || field[i] > '9') return false;
        value = value * 10 + (unsigned long)(field[i] - '0');
    }
    // At least one digit and a zero byte within the field are required. That leaves four digits at
    // most, so the value cannot overflow.
    return i > 0 && i < FileAES::kSegmentLengthField;
}

}  // namespace

bool FileAES::createPack(const std::string& folder, const std::string& name, const std::string& output) {
    std::string plain;
    if (!PackFileIO::readWholeFile(folder + "/" + name, plain)) return false;

    uint8_t header[kHeaderSize];
    std::memcpy(header, PackFileIO::kMagic, sizeof(PackFileIO::kMagic));
    header[kDirectionOffset] = (uint8_t)(std::rand() & 1);
    uint8_t seed = (uint8_t)(std::rand() % 256);
    // Seed 0 would give shift 0 and make the key equal to the material in the header.
    if (seed == 0) seed = 1;
    for (int i = 0; i < AES_KEYLEN; ++i) header[kKeyMaterialOffset + i] = (uint8_t)(std::rand() % 256);
    header[kSeedOffset] = seed;
    PackFileIO::writeInt32LE(header + kVersionOffset, 2);

    uint8_t key[AES_KEYLEN];
    buildKey(header, key);
    unsigned long cipherLength = 0;
    MallocBuffer cipher(AES_ECB_PKCS5Padding_Encrypt(plain.data(), plain.size(), key, &cipherLength));
    std::memset(key, 0, sizeof(key));
    if (!cipher) return false;

    FILE* out = std::fopen(output.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(header, 1, kHeaderSize, out) == (size_t)kHeaderSize &&
              std::fwrite(cipher.get(), 1, cipherLength, out) == cipherLength;
    // Buffered bytes may reach the disk only at the close, so its result counts as part of the
    // write.
    if (std::fclose(out) != 0) ok = false;
    return ok;
}

bool FileAES::decodePack(const std::string& path, std::string& out, unsigned long& size) {
    out.clear();
    size = 0;
    FILE* f = PackFileIO::openForReading(path);
    if (!f) return false;
    FileCloser closer{f};
    const long length = fileLength(f);
    // This also catches the -1 of a failed length query.
    if (length < kHeaderSize) return false;

    uint8_t header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, f) != (size_t)kHeaderSize || !PackFileIO::hasMagic(header)) return false;
    std::string cipher;
    if (!PackFileIO::readRest(f, cipher) || cipher.size() != (unsigned long)(length - kHeaderSize)) return false;

    uint8_t key[AES_KEYLEN];
    buildKey(header, key);
    unsigned long plainLength = 0;
    MallocBuffer plain(AES_ECB_PKCS5Padding_Decrypt_Ex(cipher.data(), cipher.size(), key, &plainLength));
    std::memset(key, 0, sizeof(key));
    if (!plain) return false;
    out.assign(plain.get(), plainLength);
    size = plainLength;
    return true;
}

bool FileAES::decodePack(const std::string& path) { return decodePack(path, mData, mSize); }

bool FileAES::createPack(const std::string& input, const std::string& output, std::string key, bool) {
    FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) return false;
    FileCloser inCloser{in};
    const long length = fileLength(in);
    if (length < 0) return false;
    FILE* out = std::fopen(output.c_str(), "wb");
    if (!out) return false;
    FileCloser outCloser{out};

    const unsigned long segments = segmentsForInput((unsigned long)length, sliceCount(key));
    for (unsigned long s = 1; s <= segments; ++s) {
        uint8_t slice[AES_KEYLEN];
        sliceKey(key, s, slice);
        char plain[kSegmentPlainSize];
        // segments is at most length / 160, so a short read here means a read error or a file that
        // changed after it was measured.
        if (std::fread(plain, 1, sizeof(plain), in) != sizeof(plain)) return false;
        unsigned long cipherLength = 0;
        MallocBuffer cipher(AES_ECB_PKCS5Padding_Encrypt(plain, sizeof(plain), slice, &cipherLength));
        if (!cipher) return false;
        char field[kSegmentLengthField] = {0};
        // 160 plain bytes are ten AES blocks, and padding adds one more: 176, stored as three
        // digits and two zero bytes.
        std::snprintf(field, sizeof(field), "%lu", cipherLength);
        if (std::fwrite(field, 1, sizeof(field), out) != sizeof(field) ||
            std::fwrite(cipher.get(), 1, cipherLength, out) != cipherLength)
            return false;
    }
    if (!copyRest(in, out)) return false;
    // The closer must let go first, or the file would be closed twice.
    outCloser.f = nullptr;
    return std::fclose(out) == 0;
}

bool FileAES::decodePack(const std::string& input, const std::string& output, std::string key) {
    FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) return false;
    FileCloser inCloser{in};
    const long length = fileLength(in);
    if (length < 0) return false;

    // The writer's segment count n satisfies n = segmentsForInput(length - n * growth);
    // the left side rises and the right side falls with n, so at most one n fits.
    const unsigned long slices = sliceCount(key);
    // Each segment adds 5 + 176 - 160 = 21 bytes to the copy.
    const unsigned long growth = kSegmentLengthField + kSegmentCipherSize - kSegmentPlainSize;
    const unsigned long total = (unsigned long)length;
    bool found = false;
    unsigned long segments = 0;
    // The bound requires room for n stored segments of 181 bytes, which also keeps the unsigned
    // subtraction below from wrapping. A 1042-byte copy with 2 slices fails for n = 0 and n = 1,
    // as both give 2, and fits n = 2: 1042 - 42 = 1000 and min(2, 6) = 2.
    for (unsigned long n = 0; n <= slices && n * (growth + kSegmentPlainSize) <= total; ++n) {
        if (segmentsForInput(total - n * growth, slices) == n) {
            segments = n;
            found = true;
            break;
        }
    }
    // Some lengths fit no count: at 170 bytes n = 0 would call for one segment, but one segment
    // needs 181 bytes.
    if (!found) return false;

    FILE* out = std::fopen(output.c_str(), "wb");
    if (!out) return false;
    FileCloser outCloser{out};
    unsigned long left = total;
    for (unsigned long s = 1; s <= segments; ++s) {
        char field[kSegmentLengthField];
        unsigned long cipherLength = 0;
        if (std::fread(field, 1, sizeof(field), in) != sizeof(field) || !parseLengthField(field, cipherLength))
            return false;
        left -= sizeof(field);
        // The search above assumed 176 bytes for each segment, so another length contradicts the
        // layout. left holds the bytes not yet read.
        if (cipherLength != kSegmentCipherSize || cipherLength > left) return false;
        std::string cipher(cipherLength, '\0');
        if (std::fread(&cipher[0], 1, cipherLength, in) != cipherLength) return false;
        left -= cipherLength;
        uint8_t slice[AES_KEYLEN];
        sliceKey(key, s, slice);
        unsigned long plainLength = 0;
        MallocBuffer plain(AES_ECB_PKCS5Padding_Decrypt_Ex(cipher.data(), cipherLength, slice, &plainLength));
        if (!plain || std::fwrite(plain.get(), 1, plainLength, out) != plainLength) return false;
    }
    if (!copyRest(in, out)) return false;
    outCloser.f = nullptr;
    return std::fclose(out) == 0;
}
