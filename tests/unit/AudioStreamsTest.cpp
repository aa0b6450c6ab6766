/*
 * Checks the byte streams and the memory block beneath them against literal byte sequences and a
 * computed pattern. Data goes through MemoryOutputStream into its own storage, a caller's block or
 * a fixed buffer, and is then read back or compared byte by byte. BufferedInputStream is laid over
 * a memory source; where the traffic matters, that source is a CountingInput, which records the
 * bytes and seeks that reach it. A stream over a caller's block cuts the block to size only on
 * flush or destruction, so it matters when a size is checked.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/BufferedInputStream.h"
#include "audio/MemoryBlock.h"
#include "audio/MemoryInputStream.h"
#include "audio/MemoryOutputStream.h"

using namespace Quorvane::Audio;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes out, so the result stays valid when the stream is written to or destroyed
// later.
Bytes written(const MemoryOutputStream& out) {
    const auto* p = static_cast<const uint8_t*>(out.getData());
    return Bytes(p, p + out.getDataSize());
}

// Byte k of the pattern sources.
uint8_t patternByte(size_t k) { return uint8_t((k * 131u + (k >> 8)) & 0xff); }

// Mixing in the index's high part makes bytes 256 apart differ: byte 0 is 0 and byte 256 is 1.
// Data taken from a wrong multiple of 256 is therefore noticed.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t k = 0; k < n; ++k) b[k] = patternByte(k);
    return b;
}

// A memory source that counts what is asked of it.
class CountingInput : public MemoryInputStream {
public:
    explicit CountingInput(const Bytes& b) : MemoryInputStream(b.data(), b.size(), false) {}
    using InputStream::read;
    // Adds what was delivered, not what was requested, so a read that runs into the end counts
    // only the real bytes.
    int read(void* dest, int n) override {
        const int got = MemoryInputStream::read(dest, n);
        bytesRead += got;
        return got;
    }
    // Counts every call, including one that leaves the position where it was.
    bool setPosition(int64_t p) override {
        ++seeks;
        return MemoryInputStream::setPosition(p);
    }
    int64_t bytesRead = 0;
    int seeks = 0;
};

// The first byte holds the number of magnitude bytes, with its top bit as the sign; the magnitude
// follows, low byte first and without leading zeros. 300 is 0x012C, so it becomes 02 2C 01.
// INT_MIN is the edge case: its magnitude 0x80000000 does not fit a positive int.
TEST(AudioStreamsTest, CompressedIntsRoundTrip) {
    const struct {
        int value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {300, {0x02, 0x2C, 0x01}},
        {-1, {0x81, 0x01}},
        {255, {0x01, 0xFF}},
        {INT_MAX, {0x04, 0xFF, 0xFF, 0xFF, 0x7F}},
        {INT_MIN, {0x84, 0x00, 0x00, 0x00, 0x80}},
    };
    for (const auto& c : cases) {
        MemoryOutputStream out;
        ASSERT_TRUE(out.writeCompressedInt(c.value));
        EXPECT_EQ(written(out), c.bytes) << c.value;
        MemoryInputStream in(c.bytes.data(), c.bytes.size(), false);
        EXPECT_EQ(in.readCompressedInt(), c.value);
        // The reader must take exactly the bytes of one value, or a following value would be read
        // from the wrong place.
        EXPECT_TRUE(in.isExhausted());
    }
}

TEST(AudioStreamsTest, MalformedCompressedIntsReadZero) {
    const Bytes cases[] = {
        {0x00, 0x05},                          // no magnitude bytes
        {0x05, 0x01, 0x02, 0x03, 0x04, 0x05},  // more than four
        {0x85, 0x01, 0x02, 0x03, 0x04, 0x05},  // more than four, negative
        {0x02, 0x2C},                          // cut short
        {},
    };
    for (const Bytes& b : cases) {
        // For the empty case data() may be null, so the stream has to cope with a null pointer of
        // size 0.
        MemoryInputStream in(b.data(), b.size(), false);
        EXPECT_EQ(in.readCompressedInt(), 0) << b.size();
    }
}

TEST(AudioStreamsTest, TypedValuesAreLittleEndian) {
    MemoryOutputStream out;
    out.writeShort(short(0x1234));
    out.writeInt(0x01020304);
    out.writeInt64(int64_t(0x0102030405060708));
    out.writeBool(true);
    out.writeFloat(1.0f);
    out.writeDouble(-2.5);
    out.writeByte('x');
    // These 19 bytes cover the short, int, int64, bool and float; 1.0f is 0x3F800000, hence 00 00
    // 80 3F. The double and the last byte are checked only by length and by reading them back.
    const Bytes expectedHead = {0x34, 0x12, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05,
                                0x04, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x80, 0x3F};
    const Bytes all = written(out);
    ASSERT_EQ(all.size(), expectedHead.size() + 8 + 1);
    EXPECT_EQ(Bytes(all.begin(), all.begin() + long(expectedHead.size())), expectedHead);

    MemoryInputStream in(out.getData(), out.getDataSize(), false);
    EXPECT_EQ(in.readShort(), 0x1234);
    EXPECT_EQ(in.readInt(), 0x01020304);
    EXPECT_EQ(in.readInt64(), int64_t(0x0102030405060708));
    EXPECT_TRUE(in.readBool());
    EXPECT_EQ(in.readFloat(), 1.0f);
    EXPECT_EQ(in.readDouble(), -2.5);
    EXPECT_EQ(in.readByte(), 'x');
    // All 28 bytes are used up here, so a further read yields 0.
    EXPECT_EQ(in.readByte(), 0);
}

TEST(AudioStreamsTest, ShortReadsGiveZero) {
    const Bytes b = {1, 2, 3, 4, 5, 6};
    MemoryInputStream in(b.data(), b.size(), false);
    // Two bytes are left for a four-byte int. The result is 0, not a value built from the part
    // that is there. The position is set anew before each read, so nothing depends on how far a
    // failed read moved it.
    in.setPosition(4);
    EXPECT_EQ(in.readInt(), 0);
    in.setPosition(2);
    EXPECT_EQ(in.readInt64(), 0);
    in.setPosition(5);
    EXPECT_EQ(in.readShort(), 0);
    // Positions are clamped to the data.
    EXPECT_TRUE(in.setPosition(-5));
    EXPECT_EQ(in.getPosition(), 0);
    // A clamped position still counts as success, so the return value does not tell the caller
    // that 100 became 6.
    EXPECT_TRUE(in.setPosition(100));
    EXPECT_EQ(in.getPosition(), 6);
    EXPECT_EQ(in.getNumBytesRemaining(), 0);
}

TEST(AudioStreamsTest, ExternalBufferRefusesOverflow) {
    char buffer[2] = {'a', 'b'};
    MemoryOutputStream out(buffer, sizeof buffer);
    // A write that does not fit is refused whole: no byte is stored and the position stays at 0.
    EXPECT_FALSE(out.write("xyz", 3));
    EXPECT_EQ(out.getPosition(), 0);
    EXPECT_EQ(out.getDataSize(), 0u);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_TRUE(out.write("", 0));
    // The buffer can be filled to its last byte; no room is set aside for a closing zero.
    EXPECT_TRUE(out.write("xy", 2));
    EXPECT_FALSE(out.writeByte('z'));
    EXPECT_EQ(std::string(buffer, 2), "xy");
}

TEST(AudioStreamsTest, CallerBlockIsCutToWrittenSize) {
    MemoryBlock block(1000, true);
    {
        MemoryOutputStream out(block, false);
        out.write("abc", 3);
        // While the stream is alive the block keeps its spare room. It shrinks to the three
        // written bytes when the stream is destroyed at the end of this scope.
        EXPECT_EQ(block.getSize(), 1000u);
    }
    EXPECT_TRUE(block.matches("abc", 3));

    // Appending writes after the existing content.
    {
        MemoryOutputStream out(block, true);
        EXPECT_EQ(out.getPosition(), 3);
        out.write("de", 2);
        // Flushing cuts the block to size without ending the stream, so the block can be checked
        // here and written to again below.
        out.flush();
        EXPECT_TRUE(block.matches("abcde", 5));
        // Positions past the written end are refused.
        EXPECT_FALSE(out.setPosition(6));
        EXPECT_FALSE(out.setPosition(-1));
        EXPECT_TRUE(out.setPosition(1));
        // Overwriting in the middle leaves the written end at 5, so the final cut keeps "cde" and
        // does not stop after the X.
        out.writeByte('X');
    }
    EXPECT_TRUE(block.matches("aXcde", 5));
}

TEST(AudioStreamsTest, BlockGrowsByHalfPlusThirtyTwoInStepsOfThirtyTwo) {
    MemoryBlock block;
    MemoryOutputStream out(block, false);
    const std::vector<char> zeros(3 << 20, 0);
    const struct {
        size_t write;
        size_t blockSize;
    } steps[] = {
        {100, 160},                         // (100 + 50 + 32) rounded down to 32
        {50, 160},                          // 150 still fits
        {10, 256},                          // 160 reaches the end: 160 + 80 + 32
        {3 << 20, (3 << 20) + 160 + (1 << 20) + 32},  // the extra half is capped at 1 MiB
    };
    // The steps build on one another in a single stream, so their order matters. The block grows
    // as soon as the total reaches its size, not only when it exceeds it: 160 bytes in a block of
    // 160 already lead to 272, rounded down to 256.
    for (const auto& s : steps) {
        ASSERT_TRUE(out.write(zeros.data(), s.write));
        EXPECT_EQ(block.getSize(), s.blockSize) << s.write;
    }
}

TEST(AudioStreamsTest, GetDataEndsWithZeroByte) {
    MemoryOutputStream out;
    out.write("hello", 5);
    EXPECT_STREQ(static_cast<const char*>(out.getData()), "hello");
    EXPECT_TRUE(out.getMemoryBlock().matches("hello", 5));
    // Moving back and writing replaces bytes in place; the "lo" behind them and the closing zero
    // must survive.
    out.setPosition(1);
    out.write("EL", 2);
    EXPECT_STREQ(static_cast<const char*>(out.getData()), "hELlo");
    out.reset();
    EXPECT_EQ(out.getDataSize(), 0u);

    MemoryOutputStream copy;
    // Both operators append raw bytes at the current position, with no length or separator between
    // them.
    copy << MemoryBlock("ab", 2);
    MemoryOutputStream source;
    source.write("cd", 2);
    copy << source;
    EXPECT_TRUE(copy.getMemoryBlock().matches("abcd", 4));
}

TEST(AudioStreamsTest, WriteFromInputStreamLimits) {
    const Bytes src = pattern(20000);
    // A negative limit copies to the end of the source, and a limit beyond the end stops there.
    const struct {
        int64_t limit;
        size_t copied;
    } cases[] = {{-1, 20000}, {0, 0}, {10000, 10000}, {50000, 20000}};
    for (const auto& c : cases) {
        MemoryInputStream in(src.data(), src.size(), false);
        in.setPosition(0);
        MemoryBlock block;
        MemoryOutputStream out(block, false);
        EXPECT_EQ(out.writeFromInputStream(in, c.limit), int64_t(c.copied)) << c.limit;
        if (c.copied > 0) {
            // The block was made large enough for the whole copy at once.
            EXPECT_EQ(block.getSize(), c.copied + 1) << c.limit;
        }
        EXPECT_EQ(written(out), Bytes(src.begin(), src.begin() + long(c.copied))) << c.limit;
    }

    // Reading into a block appends.
    MemoryInputStream in(src.data(), 10, false);
    MemoryBlock block("xy", 2);
    // The return value counts only the bytes added, while the block ends at exactly 2 + 10 bytes
    // with no spare room left.
    EXPECT_EQ(in.readIntoMemoryBlock(block), 10u);
    ASSERT_EQ(block.getSize(), 12u);
    EXPECT_EQ(std::memcmp(static_cast<char*>(block.getData()) + 2, src.data(), 10), 0);
}

TEST(AudioStreamsTest, MemoryBlockCopiesWithNegativeOffsets) {
    MemoryBlock block(6, true);
    // A negative offset shortens the copy from the front: of the five bytes asked for, two fall
    // before the block and three are stored.
    block.copyFrom("ABCDEFGH", -2, 5);  // skips "AB", copies "CDE" to 0
    EXPECT_TRUE(block.matches("CDE\0\0\0", 6));
    block.copyFrom("xyz", 4, 3);  // stops at the end
    EXPECT_TRUE(block.matches("CDE\0xy", 6));
    block.copyFrom("q", -3, 1);  // nothing left to copy
    EXPECT_TRUE(block.matches("CDE\0xy", 6));

    char out[10];
    std::memset(out, '#', sizeof out);
    block.copyTo(out, -2, 10);  // two zeros before, the block, two zeros past the end
    EXPECT_EQ(std::string(out, 10), std::string("\0\0CDE\0xy\0\0", 10));
    std::memset(out, '#', sizeof out);
    // The whole range lies before the block, so three zeros are written. The fourth character must
    // stay '#', which shows that nothing is written beyond the requested count.
    block.copyTo(out, -20, 3);
    EXPECT_EQ(std::string(out, 4), std::string("\0\0\0#", 4));
}

TEST(AudioStreamsTest, MemoryBlockEditing) {
    MemoryBlock block("abcdef", 6);
    block.insert("XY", 2, 2);
    EXPECT_TRUE(block.matches("abXYcdef", 8));
    // An offset past the end is taken as the end, so this insert appends.
    block.insert("!", 1, 100);
    EXPECT_TRUE(block.matches("abXYcdef!", 9));
    block.removeSection(2, 2);
    EXPECT_TRUE(block.matches("abcdef!", 7));
    // The section is cut at the end of the block: only the two bytes from offset 5 on are removed.
    block.removeSection(5, 100);
    EXPECT_TRUE(block.matches("abcde", 5));
    block.append("fg", 2);
    EXPECT_TRUE(block.matches("abcdefg", 7));
    // Replacing with zero bytes leaves the content alone and does not empty the block.
    block.replaceWith("", 0);
    EXPECT_TRUE(block.matches("abcdefg", 7));

    MemoryBlock grown(block);
    // The flag asks for the added bytes to be zeroed, which the comparison below relies on.
    // Working on a copy keeps the original unchanged for the later equality checks.
    grown.setSize(10, true);
    EXPECT_TRUE(grown.matches("abcdefg\0\0\0", 10));
    EXPECT_NE(grown, block);
    grown.setSize(7);
    EXPECT_EQ(grown, block);
    // Size 0 gives up the storage, so getData returns null and must not be dereferenced.
    grown.setSize(0);
    EXPECT_EQ(grown.getData(), nullptr);
}

TEST(AudioStreamsTest, MemoryBlockBitRanges) {
    MemoryBlock block(3, true);
    // Bits are numbered from the lowest bit of each byte, and the value's low bits go first. Its
    // lowest two bits, 01, land in bits 6 and 7 of byte 0, giving 0x40; the remaining 1011 fills
    // the bottom of byte 1, giving 0x0B.
    block.setBitRange(6, 6, 0x2D);  // 101101 across the first two bytes
    EXPECT_EQ(uint8_t(block[0]), 0x40);
    EXPECT_EQ(uint8_t(block[1]), 0x0B);
    EXPECT_EQ(block.getBitRange(6, 6), 0x2D);
    // Bit 7 of byte 0 is 0 and the two lowest bits of byte 1 are 1, which reads as binary 110.
    EXPECT_EQ(block.getBitRange(7, 3), 0x6);

    block.fillWith(0xFF);
    block.setBitRange(4, 12, 0);  // clears only those bits
    EXPECT_EQ(uint8_t(block[0]), 0x0F);
    EXPECT_EQ(uint8_t(block[1]), 0x00);
    EXPECT_EQ(uint8_t(block[2]), 0xFF);

    // Past the end: bits read as 0 and are not written.
    EXPECT_EQ(block.getBitRange(20, 8), 0xF);
    block.setBitRange(20, 12, 0);
    EXPECT_EQ(uint8_t(block[2]), 0x0F);
}

// The cases fit this rule: a request is raised to at least 256, then cut to the source's length if
// that is smaller, but not below 32. So 4096 over 10 bytes gives 32, and 100 over a large source
// gives 256.
TEST(AudioStreamsTest, BufferSizeFollowsTheSource) {
    const Bytes tiny = pattern(10);
    const Bytes mid = pattern(100);
    const Bytes big = pattern(100000);
    const struct {
        const Bytes* source;
        int requested;
        int used;
    } cases[] = {{&tiny, 4096, 32}, {&mid, 4096, 100}, {&big, 100, 256}, {&big, 4096, 4096}};
    for (const auto& c : cases) {
        MemoryInputStream in(c.source->data(), c.source->size(), false);
        BufferedInputStream buffered(in, c.requested);
        EXPECT_EQ(buffered.getBufferSize(), c.used) << c.source->size() << " " << c.requested;
    }

    MemoryInputStream in(tiny.data(), tiny.size(), false);
    BufferedInputStream buffered(in, 4096);
    Bytes got(16, 0xEE);
    // The buffer is larger than the source, so the read returns the 10 bytes there are and not the
    // 16 asked for.
    EXPECT_EQ(buffered.read(got.data(), 16), 10);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), tiny);
    EXPECT_TRUE(buffered.isExhausted());
}

TEST(AudioStreamsTest, BufferedReadsMatchTheSource) {
    const Bytes src = pattern(100 * 1024);
    MemoryInputStream in(src.data(), src.size(), false);
    BufferedInputStream buffered(in, 4096);

    // The fixed seed makes a failing step number repeatable with the same standard library.
    std::mt19937 rng(7);
    // Positions may lie up to 50 bytes past the end, and lengths up to 9000 exceed the 4096-byte
    // buffer, so reads at the end and reads across several refills both occur.
    std::uniform_int_distribution<int> pos(0, int(src.size()) + 50);
    std::uniform_int_distribution<int> len(1, 9000);
    std::uniform_int_distribution<int> back(1, 300);
    for (int step = 0; step < 400; ++step) {
        int64_t p = pos(rng);
        if (step % 3 == 1) p = std::max<int64_t>(0, buffered.getPosition() - back(rng));  // short steps back
        ASSERT_TRUE(buffered.setPosition(p));
        // Peeking first may refill the buffer, yet it must neither move the position nor disturb
        // the read that follows.
        const char peeked = buffered.peekByte();
        EXPECT_EQ(buffered.getPosition(), p);
        const int n = len(rng);
        Bytes got(size_t(n), 0xEE);
        // Zero when p is at or past the end. The buffered stream then keeps p as its position,
        // unlike the memory stream, which clamps it.
        const int expected = int(std::max<int64_t>(0, std::min<int64_t>(n, int64_t(src.size()) - p)));
        ASSERT_EQ(buffered.read(got.data(), n), expected) << step;
        ASSERT_EQ(std::memcmp(got.data(), src.data() + p, size_t(expected)), 0) << step;
        EXPECT_EQ(uint8_t(peeked), expected > 0 ? src[size_t(p)] : 0) << step;
        EXPECT_EQ(buffered.getPosition(), p + expected);
    }
}

TEST(AudioStreamsTest, SequentialSmallReadsReadEachSourceByteOnce) {
    const Bytes src = pattern(100 * 1024);
    CountingInput in(src);
    BufferedInputStream buffered(in, 4096);
    Bytes got(src.size());
    for (size_t at = 0; at < src.size(); at += 100)
        ASSERT_EQ(buffered.read(got.data() + at, int(std::min<size_t>(100, src.size() - at))),
                  int(std::min<size_t>(100, src.size() - at)));
    EXPECT_EQ(got, src);
    // The total equals the source size only if bytes kept over a refill are not fetched again.
    EXPECT_EQ(in.bytesRead, int64_t(src.size()));
    EXPECT_TRUE(buffered.isExhausted());
    EXPECT_EQ(buffered.peekByte(), 0);
}

TEST(AudioStreamsTest, RefillInsideTheOverlapKeepsBufferedBytes) {
    const Bytes src = pattern(100 * 1024);
    CountingInput in(src);
    BufferedInputStream buffered(in, 4096);
    Bytes got(4000);
    ASSERT_EQ(buffered.read(got.data(), 4000), 4000);
    // Taken after the first read, so seeks made while setting up do not count in the comparisons
    // below.
    const int seeks = in.seeks;
    EXPECT_EQ(in.bytesRead, 4096);

    // 96 bytes before the buffer's end lie in its last 128: they move to the
    // front and only the rest is read, without seeking the source.
    EXPECT_EQ(uint8_t(buffered.peekByte()), src[4000]);
    EXPECT_EQ(in.seeks, seeks);
    EXPECT_EQ(in.bytesRead, 4096 + 4000);
    Bytes more(3000);
    // The buffer now covers 4000 to 8095, so this read up to 6999 needs nothing from the source.
    ASSERT_EQ(buffered.read(more.data(), 3000), 3000);
    EXPECT_EQ(std::memcmp(more.data(), src.data() + 4000, 3000), 0);
    EXPECT_EQ(in.bytesRead, 4096 + 4000);

    // A step back before the buffered data reads from the source again.
    buffered.setPosition(3990);
    ASSERT_EQ(buffered.read(more.data(), 20), 20);
    EXPECT_EQ(std::memcmp(more.data(), src.data() + 3990, 20), 0);
    EXPECT_EQ(in.seeks, seeks + 1);
}

TEST(AudioStreamsTest, SkippingMovesThePosition) {
    const Bytes src = pattern(50000);
    CountingInput counted(src);
    BufferedInputStream buffered(counted, 1024);
    // The skip goes far beyond the 1024-byte buffer, so the next byte must come from a fresh fill
    // and not from old buffer contents.
    buffered.skipNextBytes(40000);
    EXPECT_EQ(buffered.getPosition(), 40000);
    EXPECT_EQ(uint8_t(buffered.readByte()), src[40000]);
    buffered.skipNextBytes(1 << 20);
    EXPECT_TRUE(buffered.isExhausted());

    MemoryInputStream in(src.data(), src.size(), false);
    in.skipNextBytes(123);
    EXPECT_EQ(uint8_t(in.readByte()), src[123]);
    // This distance does not fit in 32 bits; cutting it to an int would give 0 and leave the
    // stream where it was.
    in.skipNextBytes(int64_t(1) << 40);
    EXPECT_TRUE(in.isExhausted());
}

}  // namespace
