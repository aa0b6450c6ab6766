/*
 * Checks that packs are written, recognised, decoded and unpacked byte for byte. Some tests build
 * packs by hand with makeV1Pack, which holds the decoder to the format itself; others run the
 * encoder and decode what it wrote. The usual path is a file in a temporary folder, then
 * getFileCodecVersion to choose the version, then decodePack, which fills mData and mSize, and
 * last unpack, which writes them out. Writer and reader take the shift multiplier from one static
 * setting in FileCodec, so a pack decodes only under the multiplier it was made with.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "project/Decoder.h"
#include "project/Encoder.h"
#include "project/FileCodec.h"

namespace fs = std::filesystem;

namespace {

class FileCodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        mDir = mFolder.path();
        // A fatal failure in SetUp keeps the test body from running; with an empty mDir, path("x")
        // would be "/x", at the root of the file system.
        ASSERT_FALSE(mDir.empty());
    }

    std::string path(const std::string& name) const { return mDir + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(bytes.data(), (std::streamsize)bytes.size());
    }

    // A file that cannot be opened gives an empty string, not an error.
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    qvtest::TempFolder mFolder{"codec"};
    std::string mDir;
};

std::string int32LE(int32_t v) {
    std::string s(4, '\0');
    // The unsigned cast fixes the result of the shift for negative values: -2 gives FE FF FF FF,
    // lowest byte first.
    for (int i = 0; i < 4; ++i) s[i] = (char)(((uint32_t)v >> (8 * i)) & 0xFF);
    return s;
}

// Header values for a hand-made pack. The modulus must not be 0 while direction is nonzero,
// because makeV1Pack then divides by it.
struct PackLayout {
    int8_t modulus;
    int32_t count;
    uint8_t direction;
    int8_t seed;
};

// Writes a version-1 pack by the format's rules: header, entry scrambled with
// the entry rule, body scrambled with the body rule.
std::string makeV1Pack(const PackLayout& layout, const std::string& name, const std::string& body,
                       uint32_t entrySize) {
    // The product is cut to eight bits, as the scrambling works modulo 256: a seed of -5 with a
    // multiplier of 3 would give 241.
    const uint8_t shift = (uint8_t)((int)layout.seed * (int)FileCodec::shiftMultiplier());
    // The header takes 16 bytes: the magic and its zero at 0 to 5, modulus at 6, count at 8 to 11,
    // direction at 12, seed at 13. The tests patch and read these offsets directly.
    std::string header = std::string("QVATA", 5) + std::string(1, '\0');
    header += (char)layout.modulus;
    header += '\x5a';  // reserved
    header += int32LE(layout.count);
    header += (char)layout.direction;
    header += (char)layout.seed;
    header += "\x11\x22";  // reserved

    std::string entry(60, '\0');
    entry.replace(0, std::min<size_t>(name.size(), 52), name.substr(0, 52));
    entry.replace(52, 4, int32LE((int32_t)entrySize));
    // For one entry this is 1 * 60 + 16 = 76. With count 4 it says 256, yet only one entry is
    // written here and the body still follows at 76.
    entry.replace(56, 4, int32LE(layout.count * 60 + 16));
    const bool alt = layout.direction != 0;
    for (int i = 0; i < 60; ++i) {
        uint8_t b = (uint8_t)entry[i];
        // With alternation and modulus 3, bytes 0, 3 and 6 lose the shift and their neighbours
        // gain it. Without alternation every byte loses it and the modulus is not evaluated.
        entry[i] = (char)((alt && i % layout.modulus != 0) ? b + shift : b - shift);
    }
    std::string scrambled = body;
    for (size_t i = 0; i < scrambled.size(); ++i) {
        uint8_t b = (uint8_t)scrambled[i];
        // The body turns the rule round: with modulus 3, bytes 0, 3 and 6 gain the shift and the
        // others lose it. Positions count from the start of the body, not of the pack.
        scrambled[i] = (char)((alt && i % (size_t)layout.modulus == 0) ? b + shift : b - shift);
    }
    return header + entry + scrambled;
}

// Gives 317 bytes: 12 of JSON, 5 edge values and 300 generated ones. As 37 is odd, i * 37 + 11
// meets all 256 byte values within 256 steps, so additions that wrap are covered.
std::string bodyWithZeros() {
    std::string body = "{\"comps\":[]}";
    body += std::string("\0\x01\xff\x80\x7f", 5);
    for (int i = 0; i < 300; ++i) body += (char)(i * 37 + 11);
    return body;
}

TEST_F(FileCodecTest, GoldenVersionOnePacksDecodeToTheirBody) {
    const PackLayout layouts[] = {
        {3, 1, 1, -5},   // alternating, negative seed
        {5, 1, 0, 77},   // same direction everywhere
        {1, 1, 1, 19},   // modulus 1: every position is a multiple
        {7, 1, 1, 127},  // largest seed
        {2, 4, 1, -128}, // count above one still reads one entry at byte 76
    };
    const std::string body = bodyWithZeros();
    for (const PackLayout& layout : layouts) {
        SCOPED_TRACE(testing::Message() << "modulus " << (int)layout.modulus << " direction "
                                        << (int)layout.direction << " seed " << (int)layout.seed);
        write("config.json", makeV1Pack(layout, "config.json", body, (uint32_t)body.size()));
        ASSERT_EQ(FileCodec::getFileCodecVersion(path("config.json")), kFileCodecPackV1);
        FileCodec codec(kFileCodecPackV1);
        ASSERT_TRUE(codec.decodePack(path("config.json")));
        ASSERT_EQ(codec.mSize, body.size());
        EXPECT_EQ(codec.mData.substr(0, codec.mSize), body);
    }
}

TEST_F(FileCodecTest, LongerBodyKeepsEntrySizeAndStoredExtraBytes) {
    const PackLayout layout{3, 1, 1, 9};
    const std::string body = bodyWithZeros();
    std::string pack = makeV1Pack(layout, "d.json", body, 100);
    write("d.json", pack);
    FileCodec codec(FileCodec::getFileCodecVersion(path("d.json")));
    ASSERT_TRUE(codec.decodePack(path("d.json")));
    EXPECT_EQ(codec.mSize, 100u);
    ASSERT_EQ(codec.mData.size(), body.size());
    EXPECT_EQ(codec.mData.substr(0, 100), body.substr(0, 100));
    // Only the first 100 bytes are unscrambled; the other 217 stay as stored, from pack offset 76
    // + 100 = 176. So mSize, not mData.size(), marks the end of the content.
    EXPECT_EQ(codec.mData.substr(100), pack.substr(76 + 100));
}

TEST_F(FileCodecTest, BrokenVersionOnePacksFailCleanly) {
    const std::string body = bodyWithZeros();
    // A bad modulus is patched in at byte 6 afterwards, since makeV1Pack could not divide by 0.
    // The byte 0x90 is -112 as a signed value. Cutting at 50 leaves the header and 34 bytes of the
    // entry.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"body shorter than entry size", makeV1Pack({3, 1, 1, 9}, "x", body, (uint32_t)body.size() + 1)},
        {"huge entry size", makeV1Pack({3, 1, 1, 9}, "x", body, 0xFFFFFFFFu)},
        {"modulus 0", makeV1Pack({1, 1, 1, 9}, "x", body, (uint32_t)body.size()).replace(6, 1, 1, '\0')},
        {"negative modulus", makeV1Pack({1, 1, 1, 9}, "x", body, (uint32_t)body.size()).replace(6, 1, 1, '\x90')},
        {"modulus 0 without alternation", makeV1Pack({1, 1, 0, 9}, "x", body, 10).replace(6, 1, 1, '\0')},
        {"entry cut short", makeV1Pack({3, 1, 1, 9}, "x", body, 10).substr(0, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("p", c.bytes);
        ASSERT_EQ(FileCodec::getFileCodecVersion(path("p")), kFileCodecPackV1);
        FileCodec codec(kFileCodecPackV1);
        // Leftovers of an earlier decode must not survive a failed one, or a later unpack could
        // write them out.
        codec.mData = "stale";
        codec.mSize = 5;
        EXPECT_FALSE(codec.decodePack(path("p")));
        EXPECT_TRUE(codec.mData.empty());
        EXPECT_EQ(codec.mSize, 0u);
    }
}

TEST_F(FileCodecTest, NonPacksReadVerbatimAsPlain) {
    const std::string body = bodyWithZeros();
    // The magic alone does not make a pack: the count must be positive and the header complete.
    // The 10-byte case ends after two of the four count bytes.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"plain json", "{\"a\": 1}\n"},
        {"count 0", makeV1Pack({3, 0, 1, 9}, "x", body, (uint32_t)body.size())},
        {"negative count", makeV1Pack({3, -2, 1, 9}, "x", body, (uint32_t)body.size())},
        {"10-byte file with magic", std::string("QVATA\0\x03\0\x01\0", 10)},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("f", c.bytes);
        const FileCodecVersion version = FileCodec::getFileCodecVersion(path("f"));
        EXPECT_EQ(version, kFileCodecPlain);
        FileCodec codec(version);
        EXPECT_TRUE(codec.decodePack(path("f")));
        EXPECT_EQ(codec.mSize, c.bytes.size());
        EXPECT_EQ(codec.mData, c.bytes);
    }
}

TEST_F(FileCodecTest, UnreadableFilesFailForEveryVersion) {
    // A missing file is reported as plain, so the version does not tell whether a file can be
    // read; decodePack does.
    EXPECT_EQ(FileCodec::getFileCodecVersion(path("missing")), kFileCodecPlain);
    for (int v : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(v);
        FileCodec codec((FileCodecVersion)v);
        EXPECT_FALSE(codec.decodePack(path("missing")));
        EXPECT_EQ(codec.mSize, 0u);
        EXPECT_TRUE(codec.mData.empty());
    }
    FileCodec plain(kFileCodecPlain);
    EXPECT_FALSE(plain.decodePack(mDir));  // a folder is not a readable file
    write("ok", "abc");
    FileCodec unknown((FileCodecVersion)3);
    EXPECT_FALSE(unknown.decodePack(path("ok")));
}

TEST_F(FileCodecTest, UnpackWritesExactlySizeBytes) {
    FileCodec codec(kFileCodecPlain);
    EXPECT_FALSE(codec.unpack(path("out")));  // nothing decoded
    codec.mData = std::string("ab\0cdef", 7);
    // With size 4 of 7 bytes, the zero byte is written like the rest and "def" is left out.
    codec.mSize = 4;
    ASSERT_TRUE(codec.unpack(path("out")));
    EXPECT_EQ(read("out"), std::string("ab\0c", 4));
    EXPECT_FALSE(codec.unpack(mDir + "/no/such/folder/out"));

    const std::string body = bodyWithZeros();
    write("p", makeV1Pack({3, 1, 1, 9}, "p", body, (uint32_t)body.size()));
    // Decoder reads a version-1 pack without being told the version, and its unpack refuses until
    // something has been decoded.
    Decoder decoder;
    EXPECT_FALSE(decoder.unpack(path("d")));
    ASSERT_TRUE(decoder.decodePack(path("p")));
    ASSERT_TRUE(decoder.unpack(path("d")));
    EXPECT_EQ(read("d"), body);
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = (char)(rng() & 0xFF);
    return s;
}

TEST_F(FileCodecTest, EncoderRoundTripsForBothDirectionsAndManySeeds) {
    const std::string body = randomBytes(100 * 1024, 7);
    write("data.bin", body);
    // Collected over 40 seeds and checked after the loop, so that the round trips are known to
    // have met both directions and at least three moduli.
    std::set<int> directions, moduli, shifts;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        Encoder encoder;
        encoder.setRandomSeed(seed);
        ASSERT_TRUE(encoder.createPack(mDir, "data.bin", path("data.pack")));
        const std::string pack = read("data.pack");
        ASSERT_EQ(pack.size(), 76 + body.size());
        EXPECT_EQ(pack.compare(0, 6, std::string("QVATA\0", 6)), 0);
        directions.insert(pack[12]);
        moduli.insert(pack[6]);
        shifts.insert((uint8_t)((int)(int8_t)pack[13] * (int)FileCodec::shiftMultiplier()));
        EXPECT_GT((int8_t)pack[6], 0);
        EXPECT_GT((int8_t)pack[13], 0);
        EXPECT_EQ(pack.substr(8, 4), int32LE(1));

        ASSERT_EQ(FileCodec::getFileCodecVersion(path("data.pack")), kFileCodecPackV1);
        FileCodec codec(kFileCodecPackV1);
        ASSERT_TRUE(codec.decodePack(path("data.pack")));
        ASSERT_EQ(codec.mSize, body.size());
        EXPECT_TRUE(codec.mData == body);
    }
    EXPECT_EQ(directions, (std::set<int>{0, 1}));
    EXPECT_GT(moduli.size(), 2u);
    // A shift of 0 would store the body readable. It arises when seed times multiplier is a
    // multiple of 256, as in 64 * 4, so a positive seed alone does not rule it out.
    EXPECT_EQ(shifts.count(0), 0u);
}

TEST_F(FileCodecTest, EncoderEntryHoldsNameSizeAndOffset) {
    // Eight characters more than the name field holds. The field is then full, with no terminating
    // zero, hence the explicit length of 52 when it is read.
    const std::string longName(60, 'n');
    write(longName, "0123456789");
    Encoder::PackFileEntry entry;
    Encoder encoder;
    ASSERT_TRUE(encoder.createEntry(mDir, longName, &entry));
    EXPECT_EQ(std::string(entry.name, 52), longName.substr(0, 52));
    EXPECT_EQ(entry.size, 10u);
    EXPECT_EQ(entry.offset, 0u);
    EXPECT_FALSE(encoder.createEntry(mDir, "missing", &entry));

    // The packed entry decodes to the same name, size and offset 76.
    encoder.setRandomSeed(3);
    ASSERT_TRUE(encoder.createPack(mDir, longName, path("pack")));
    const std::string pack = read("pack");
    const uint8_t shift = (uint8_t)((int)(int8_t)pack[13] * (int)FileCodec::shiftMultiplier());
    const int modulus = (int8_t)pack[6];
    std::string decoded = pack.substr(16, 60);
    // Undoes the entry rule of makeV1Pack: bytes off the multiples of the modulus gained the
    // shift, so they lose it here.
    for (int i = 0; i < 60; ++i)
        decoded[i] = (char)((pack[12] && i % modulus != 0) ? (uint8_t)decoded[i] - shift : (uint8_t)decoded[i] + shift);
    EXPECT_EQ(decoded.substr(0, 52), longName.substr(0, 52));
    EXPECT_EQ(decoded.substr(52, 4), int32LE(10));
    EXPECT_EQ(decoded.substr(56, 4), int32LE(76));
}

TEST_F(FileCodecTest, CreatePackFailsWithoutTheFile) {
    FileCodec v1(kFileCodecPackV1);
    EXPECT_FALSE(v1.createPack(mDir, "missing", path("out")));
    EXPECT_FALSE(v1.createPack(mDir + "/nofolder", "x", path("out")));
    fs::create_directory(path("sub"));
    EXPECT_FALSE(v1.createPack(mDir, "sub", path("out")));  // not a regular file
    write("x", "abc");
    FileCodec plain(kFileCodecPlain);
    EXPECT_FALSE(plain.createPack(mDir, "x", path("out")));
    EXPECT_TRUE(v1.createPack(mDir, "x", path("out")));
}

TEST_F(FileCodecTest, ReaderAndWriterShareTheMultiplierSetting) {
    const std::string body = randomBytes(4096, 11);
    write("b", body);
    Encoder encoder;
    encoder.setRandomSeed(5);
    ASSERT_TRUE(encoder.createPack(mDir, "b", path("b.pack")));

    // Raising the multiplier by 2 moves the shift by 2 * seed. A seed from 1 to 127 gives 2 to
    // 254, never 0 modulo 256, so the old pack cannot decode to its body.
    FileCodec::setShiftMultiplier((uint8_t)(FileCodec::kDefaultShiftMultiplier + 2));
    FileCodec other(kFileCodecPackV1);
    const bool decoded = other.decodePack(path("b.pack"));  // the entry size decodes wrong too
    EXPECT_FALSE(decoded && other.mData == body);

    Encoder encoder2;
    encoder2.setRandomSeed(5);
    ASSERT_TRUE(encoder2.createPack(mDir, "b", path("b2.pack")));
    FileCodec same(kFileCodecPackV1);
    ASSERT_TRUE(same.decodePack(path("b2.pack")));
    EXPECT_TRUE(same.mData == body);
    // The setting belongs to the class, so a changed value would carry over into tests that run
    // later in the same process.
    FileCodec::setShiftMultiplier(FileCodec::kDefaultShiftMultiplier);
}

}  // namespace
