/*
 * Checks the AES routines against published vectors, then the two file formats built on
 * encryption. The routine tests work on strings in memory, which are changed in place. The file
 * tests write an input into a temporary folder, pack it, look at the packed bytes and decode them
 * again. Damaged copies of good files must then be refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "TempFolder.h"
#include "project/AES.h"
#include "project/FileAES.h"
#include "project/FileCodec.h"

namespace fs = std::filesystem;

namespace {

// Turns pairs of hex digits into bytes; a single digit left at the end is dropped.
std::string hex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += (char)std::stoi(text.substr(i, 2), nullptr, 16);
    return out;
}

// Points into the string's own storage, so the routines overwrite the string itself. The pointer
// holds only until the string is resized or destroyed.
uint8_t* bytes(std::string& s) { return reinterpret_cast<uint8_t*>(&s[0]); }

// The padding functions hand back buffers that are released with free, so the default delete of
// unique_ptr would not match.
struct MallocFree {
    void operator()(char* p) const { std::free(p); }
};
typedef std::unique_ptr<char, MallocFree> Buffer;

TEST(AESRoutines, Fips197AppendixC1BothWays) {
    std::string key = hex("000102030405060708090a0b0c0d0e0f");
    std::string block = hex("00112233445566778899aabbccddeeff");
    AES_ctx ctx;
    AES_init_ctx(&ctx, bytes(key));
    AES_ECB_encrypt(&ctx, bytes(block));
    EXPECT_EQ(block, hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    AES_ECB_decrypt(&ctx, bytes(block));
    EXPECT_EQ(block, hex("00112233445566778899aabbccddeeff"));
}

// Vectors of NIST SP 800-38A (F.2.1, F.5.1) for the chaining modes.
TEST(AESRoutines, CbcAndCtrMatchPublishedVectors) {
    std::string key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");

    std::string iv = hex("000102030405060708090a0b0c0d0e0f");
    std::string buf = plain;
    AES_ctx ctx;
    AES_init_ctx_iv(&ctx, bytes(key), bytes(iv));
    AES_CBC_encrypt_buffer(&ctx, bytes(buf), 32);
    EXPECT_EQ(buf, hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"));
    // After encrypting, Iv holds the last cipher block, so that a further call would continue the
    // chain. Decrypting from the start therefore needs the first iv set again.
    EXPECT_EQ(std::string((char*)ctx.Iv, 16), buf.substr(16));
    AES_ctx_set_iv(&ctx, bytes(iv));
    AES_CBC_decrypt_buffer(&ctx, bytes(buf), 32);
    EXPECT_EQ(buf, plain);

    std::string counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    // 27 bytes are one whole block and 11 bytes of a second, so the last 5 bytes of the expected
    // second block are cut off.
    buf = plain.substr(0, 27);  // CTR works on any length
    AES_init_ctx_iv(&ctx, bytes(key), bytes(counter));
    AES_CTR_xcrypt_buffer(&ctx, bytes(buf), (uint32_t)buf.size());
    EXPECT_EQ(buf, hex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff").substr(0, 27));
    // The counter wrapped from ...ff to ...00 with a carry, then to ...01.
    EXPECT_EQ(std::string((char*)ctx.Iv, 16), hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdff01"));
}

TEST(AESRoutines, Pkcs5PaddingOfSixteenAndZeroBytes) {
    std::string key = hex("000102030405060708090a0b0c0d0e0f");
    AES_ctx ctx;
    AES_init_ctx(&ctx, bytes(key));
    // Padding adds 1 to 16 bytes, so the padded length is (length / 16 + 1) * 16: 15 becomes 16,
    // and 16 becomes 32 with a whole block of padding.
    struct Case {
        unsigned long length;
        unsigned long padded;
    } cases[] = {{16, 32}, {0, 16}, {15, 16}, {17, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string data(c.length, 'd');
        unsigned long outLength = 0;
        Buffer cipher(AES_ECB_PKCS5Padding_Encrypt(data.data(), data.size(), bytes(key), &outLength));
        ASSERT_TRUE(cipher);
        ASSERT_EQ(outLength, c.padded);
        std::string raw(cipher.get(), outLength);
        // Decrypting block by block leaves the padding in place to be compared. Each padding byte
        // holds the padding's length: 17 bytes of data are followed by 15 bytes of value 15.
        for (unsigned long i = 0; i < outLength; i += 16) AES_ECB_decrypt(&ctx, bytes(raw) + i);
        const std::string pad(c.padded - c.length, (char)(c.padded - c.length));
        EXPECT_EQ(raw, data + pad);

        // Preset to a value no case expects, so that a length of 0 must have been written by the
        // call.
        unsigned long plainLength = 99;
        Buffer plain(AES_ECB_PKCS5Padding_Decrypt_Ex(cipher.get(), outLength, bytes(key), &plainLength));
        ASSERT_TRUE(plain);
        EXPECT_EQ(plainLength, c.length);
        EXPECT_EQ(std::string(plain.get(), c.length), data);
        // The bytes where the padding stood come back as zeros.
        EXPECT_EQ(std::string(plain.get() + c.length, outLength - c.length), std::string(outLength - c.length, '\0'));
    }
}

TEST(AESRoutines, BadPaddingAndLengthsFail) {
    std::string key = hex("000102030405060708090a0b0c0d0e0f");
    AES_ctx ctx;
    AES_init_ctx(&ctx, bytes(key));
    // A last byte outside 1 to 16 cannot be a padding length, so each of these is refused and the
    // output length is set to 0.
    for (int last : {0, 17, 255}) {
        SCOPED_TRACE(last);
        std::string block(16, 'x');
        block[15] = (char)last;
        AES_ECB_encrypt(&ctx, bytes(block));
        unsigned long outLength = 7;
        EXPECT_EQ(AES_ECB_PKCS5Padding_Decrypt_Ex(block.data(), 16, bytes(key), &outLength), nullptr);
        EXPECT_EQ(outLength, 0u);
        EXPECT_EQ(AES_ECB_PKCS5Padding_Decrypt(block.data(), 16, bytes(key)), nullptr);
    }
    const std::string data(40, 'a');
    // Zero and lengths that are not whole blocks fail; `data` is long enough for each of them.
    for (unsigned long length : {0ul, 15ul, 17ul, 40ul}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(AES_ECB_PKCS5Padding_Decrypt_Ex(data.data(), length, bytes(key), nullptr), nullptr);
    }
}

// Gives each test its own TempFolder and helpers that take names inside it. A failed assertion in
// SetUp keeps the test body from running without a folder.
class FileAESTest : public ::testing::Test {
protected:
    void SetUp() override {
        mDir = mFolder.path();
        ASSERT_FALSE(mDir.empty());
    }
    std::string path(const std::string& name) const { return mDir + "/" + name; }
    // Binary mode keeps each byte as given, and the stream closes on return, so the file is
    // complete before a codec opens it.
    void write(const std::string& name, const std::string& data) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(data.data(), (std::streamsize)data.size());
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    qvtest::TempFolder mFolder{"aes"};
    std::string mDir;
};

// The same seed gives the same bytes, so the expected content can be made again.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = (char)(rng() & 0xFF);
    return s;
}

TEST_F(FileAESTest, VersionTwoPackRoundTripsForBothDirections) {
    const std::string body = randomBytes(5000, 3);
    write("config.json", body);
    std::set<int> directions;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::srand(seed);
        FileCodec writer(kFileCodecPackV2);
        ASSERT_TRUE(writer.createPack(mDir, "config.json", path("pack")));
        const std::string pack = read("pack");
        // A 28-byte header, then the body padded to whole blocks: 5000 bytes become 313 blocks,
        // 5008 bytes, and the pack has 5036.
        ASSERT_EQ(pack.size(), 28 + (body.size() / 16 + 1) * 16);
        EXPECT_EQ(pack.substr(0, 6), std::string("QVATA\0", 6));
        EXPECT_NE(pack[23], '\0');
        EXPECT_EQ(pack.substr(24, 4), std::string("\x02\0\0\0", 4));
        // Byte 6 holds the direction. The twenty seeds together must produce both 0 and 1, or one
        // of the two ways would go untested.
        directions.insert(pack[6]);

        // Detection never answers 2: 1 only when the random int at offset 8 is positive.
        const int32_t atEight = (int32_t)((uint8_t)pack[8] | ((uint8_t)pack[9] << 8) | ((uint8_t)pack[10] << 16) |
                                          ((uint32_t)(uint8_t)pack[11] << 24));
        EXPECT_EQ(FileCodec::getFileCodecVersion(path("pack")), atEight > 0 ? kFileCodecPackV1 : kFileCodecPlain);

        // The version is given here by the caller, because detection would not name it.
        FileCodec reader(kFileCodecPackV2);
        ASSERT_TRUE(reader.decodePack(path("pack")));
        ASSERT_EQ(reader.mSize, body.size());
        EXPECT_TRUE(reader.mData == body);
    }
    EXPECT_EQ(directions, (std::set<int>{0, 1}));
}

TEST_F(FileAESTest, VersionFieldIsNotChecked) {
    write("in", "hello");
    std::srand(1);
    FileAES aes;
    ASSERT_TRUE(aes.createPack(mDir, "in", path("pack")));
    std::string pack = read("pack");
    // Bytes 24 to 27 hold the version, lowest byte first; 7 in place of 2 must still decode
    // through both overloads.
    pack.replace(24, 4, std::string("\x07\0\0\0", 4));
    write("pack", pack);
    std::string out;
    unsigned long size = 0;
    ASSERT_TRUE(aes.decodePack(path("pack"), out, size));
    EXPECT_EQ(out, "hello");
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(aes.decodePack(path("pack")));
}

TEST_F(FileAESTest, BrokenVersionTwoPacksFail) {
    write("in", randomBytes(100, 5));
    std::srand(2);
    FileAES writer;
    ASSERT_TRUE(writer.createPack(mDir, "in", path("pack")));
    const std::string pack = read("pack");
    std::string badMagic = pack;
    badMagic[0] = 'X';
    // 100 bytes pad to 112, so the good pack has 140 bytes. Taking 3 away leaves a body of 109,
    // which is not a multiple of 16.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"shorter than the header", pack.substr(0, 27)},
        {"header only", pack.substr(0, 28)},
        {"body not whole blocks", pack.substr(0, pack.size() - 3)},
        {"magic differs", badMagic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("bad", c.bytes);
        FileCodec codec(kFileCodecPackV2);
        EXPECT_FALSE(codec.decodePack(path("bad")));
        // A failed decode must leave no partial content in the codec.
        EXPECT_EQ(codec.mSize, 0u);
        EXPECT_TRUE(codec.mData.empty());
    }
    FileAES aes;
    EXPECT_FALSE(aes.createPack(mDir, "missing", path("x")));
    EXPECT_FALSE(aes.decodePack(path("missing")));
}

TEST_F(FileAESTest, KeyedSegmentCopyRoundTrips) {
    // `segments` is the smaller of inputSize / 160 and key.size() / 16 + 1. A 100-byte key allows
    // 7, but 340 bytes of input hold only 2.
    struct Case {
        size_t inputSize;
        std::string key;
        size_t segments;
    } cases[] = {
        {100, "0123456789abcdef", 0},            // too short: the copy equals the input
        {0, "k", 0},
        {159, "key", 0},
        {160, "key", 1},
        {1000, "", 1},                           // one all-zero slice
        {1000, "0123456789abcdef", 2},           // 16 bytes: a key slice and a zero slice
        {1000, std::string(40, 'q'), 3},
        {5000, std::string(100, 'z'), 7},
        {340, std::string(100, 'z'), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputSize << " bytes, key of " << c.key.size());
        const std::string input = randomBytes(c.inputSize, (unsigned)c.inputSize);
        write("in", input);
        ASSERT_TRUE(FileAES::createPack(path("in"), path("enc"), c.key, false));
        const std::string enc = read("enc");
        // Each segment turns 160 input bytes into 181: a 5-byte length field and 176 bytes of
        // padded cipher text. Three segments make 1000 bytes into 1063.
        ASSERT_EQ(enc.size(), c.inputSize + 21 * c.segments);
        if (c.segments == 0) {
            EXPECT_TRUE(enc == input);
        } else {
            EXPECT_EQ(enc.substr(0, 5), std::string("176\0\0", 5));
        }
        // What follows the last segment is copied unchanged: with 3 segments, the final 520 of
        // 1000 bytes.
        EXPECT_TRUE(enc.substr(enc.size() - (c.inputSize - 160 * c.segments)) == input.substr(160 * c.segments));
        ASSERT_TRUE(FileAES::decodePack(path("enc"), path("dec"), c.key));
        EXPECT_TRUE(read("dec") == input);
    }
    EXPECT_FALSE(FileAES::createPack(path("missing"), path("enc"), "k", true));
    EXPECT_FALSE(FileAES::decodePack(path("missing"), path("dec"), "k"));
}

TEST_F(FileAESTest, BrokenSegmentCopiesFail) {
    const std::string input = randomBytes(1000, 9);
    write("in", input);
    const std::string key(40, 'q');
    ASSERT_TRUE(FileAES::createPack(path("in"), path("enc"), key, false));
    const std::string enc = read("enc");
    std::string badField = enc;
    // The field is decimal text filled up with zero bytes. These three variants break its range,
    // its digits and its terminator in turn.
    badField.replace(0, 5, std::string("9999\0", 5));
    std::string textField = enc;
    textField.replace(0, 5, std::string("1x6\0\0", 5));
    std::string unterminated = enc;
    unterminated.replace(0, 5, "17600");
    // Inputs under 160 bytes are copied as they are and 160 bytes already give 181, so lengths
    // from 160 to 180 do not occur; the last case has 180.
    struct Case {
        const char* what;
        std::string bytes;
        std::string key;
    } cases[] = {
        {"length field too large", badField, key},
        {"length field not a number", textField, key},
        {"length field without end", unterminated, key},
        {"no writer makes this length", enc.substr(0, 180), key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("bad", c.bytes);
        EXPECT_FALSE(FileAES::decodePack(path("bad"), path("dec"), c.key));
    }
}

}  // namespace
