/*
 * Encodes an RGBA picture as a baseline JPEG appended to a byte vector. encode() turns the quality
 * into two quantisation tables, writes the headers that describe them and the Huffman tables, then
 * goes over the picture in squares of 16 or 8 pixels. Each square passes through convert() to Y,
 * Cb and Cr, and through writeBlock(), which transforms, quantises and codes 64 values at a time
 * into one shared BitWriter. The order of the blocks is part of the format, and each component's
 * DC value is handed from one block to the next.
 */
#include "media/JpegWriter.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quorvane {
namespace Core {
namespace JpegWriter {

namespace {

// Maps a coefficient's row-by-row index to its place in the zigzag order: index 8 (row 1, column
// 0) goes to place 2. Here it is used to scatter, as in du[kZigZag[k]] = value.
const unsigned char kZigZag[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                   3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                   10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                   21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// The standard Huffman tables: code counts by length (1 to 16), then symbols.
const unsigned char kDcLumCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const unsigned char kDcLumValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// An AC symbol holds the number of zeroes before a coefficient in its high four bits and the
// coefficient's bit length in its low four. 0x00 ends a block and 0xF0 stands for sixteen zeroes.
// The counts add up to the 162 symbols below.
const unsigned char kAcLumCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const unsigned char kAcLumValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const unsigned char kDcChromCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const unsigned char kDcChromValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const unsigned char kAcChromCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const unsigned char kAcChromValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Row-by-row order, not zigzag; encode() scales the entries by quality and reorders them.
const int kLumQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChromQuant[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                             24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// The AAN transform leaves each output multiplied by a known factor per row and column. These
// factors are divided out together with the quantiser, which saves a multiplication. The
// 2.828427125 in both row and column gives the 8 of a two-dimensional transform.
const float kScale[8] = {1.0f * 2.828427125f,         1.387039845f * 2.828427125f, 1.306562965f * 2.828427125f,
                         1.175875602f * 2.828427125f, 1.0f * 2.828427125f,         0.785694958f * 2.828427125f,
                         0.541196100f * 2.828427125f, 0.275899379f * 2.828427125f};

// Code and length of each symbol, made from counts and symbols as the
// standard assigns them.
struct Huffman {
    // Indexed by symbol, not by position in the table; a symbol without a code keeps length 0.
    unsigned short code[256] = {};
    unsigned short length[256] = {};
    // Codes of one length count upwards, and a zero bit is added on going to the next length. For
    // the DC luminance table, length 2 gives 00 to symbol 0, then length 3 starts at (0 + 1) << 1
    // = 2 and gives 010 to 110 to symbols 1 to 5. Decoders rebuild the codes from the counts by
    // the same rule, so both must agree.
    Huffman(const unsigned char* counts, const unsigned char* values) {
        int k = 0;
        unsigned code16 = 0;
        for (int len = 1; len <= 16; ++len) {
            for (int i = 0; i < counts[len - 1]; ++i, ++k) {
                code[values[k]] = static_cast<unsigned short>(code16++);
                length[values[k]] = static_cast<unsigned short>(len);
            }
            code16 <<= 1;
        }
    }
};

// Eight floats: one per row (or column) of a block.
typedef float Lanes __attribute__((vector_size(32)));

// The 8-point forward transform on eight lanes at once (the AAN form, same
// operations in the same order as the reference encoder's).
inline void transform(Lanes* d) {
    // Works in place: d[i] holds sample i of eight separate vectors on entry and frequency i on
    // return. A constant 1 gives 8 in d[0] and 0 elsewhere. The sums feed the even frequencies,
    // the differences the odd ones.
    const Lanes tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
    const Lanes tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
    const Lanes tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
    const Lanes tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];
    Lanes tmp10 = tmp0 + tmp3;
    const Lanes tmp13 = tmp0 - tmp3;
    Lanes tmp11 = tmp1 + tmp2;
    Lanes tmp12 = tmp1 - tmp2;
    d[0] = tmp10 + tmp11;
    d[4] = tmp10 - tmp11;
    const Lanes z1 = (tmp12 + tmp13) * 0.707106781f;
    d[2] = tmp13 + z1;
    d[6] = tmp13 - z1;
    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    // Float sums depend on their grouping, so rearranging these terms can move a value across a
    // rounding boundary and change the bytes written.
    const Lanes z5 = (tmp10 - tmp12) * 0.382683433f;
    const Lanes z2 = tmp10 * 0.541196100f + z5;
    const Lanes z4 = tmp12 * 1.306562965f + z5;
    const Lanes z3 = tmp11 * 0.707106781f;
    const Lanes z11 = tmp7 + z3;
    const Lanes z13 = tmp7 - z3;
    d[5] = z13 + z2;
    d[3] = z13 - z2;
    d[1] = z11 + z4;
    d[7] = z11 - z4;
}

// `in` and `out` must be different arrays, or values would be overwritten before they are read.
inline void transpose(const Lanes* in, Lanes* out) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[c][r] = in[r][c];
}

// Each lane rounded half away from zero (v - 0.5 below zero, v + 0.5 from
// it, then cut towards zero), without a branch.
inline void round(const Lanes& v, int* whole) {
#if defined(__SSE2__)
    // The sign bit of each lane is put on 0.5 before the addition: -2.5 becomes -3.0 and gives -3,
    // 2.5 becomes 3.0 and gives 3.
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (int i = 0; i < 2; ++i) {
        __m128 part;
        std::memcpy(&part, reinterpret_cast<const float*>(&v) + i * 4, sizeof(part));
        // -0.0 goes to -0.5 rather than 0.5: both cut to 0.
        const __m128 away = _mm_add_ps(part, _mm_or_ps(_mm_and_ps(part, sign), half));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(whole + i * 4), _mm_cvttps_epi32(away));
    }
#else
    for (int c = 0; c < 8; ++c) whole[c] = static_cast<int>(v[c] < 0 ? v[c] - 0.5f : v[c] + 0.5f);
#endif
}

// Packs codes into bytes, highest bit first. Between calls fewer than 8 bits wait, left-aligned
// from bit 23 of mBits; they reach the vector only once a later put() completes their byte.
class BitWriter {
public:
    explicit BitWriter(std::vector<unsigned char>& out) : mOut(out) {}
    void put(unsigned code, unsigned length) {
        mCount += static_cast<int>(length);
        // At most 7 waiting bits and 16 new ones make 23, so the shift stays positive. `code` must
        // have no bits set above `length`, or they would be mixed into bits already waiting.
        mBits |= static_cast<uint32_t>(code) << (24 - mCount);
        while (mCount >= 8) {
            const unsigned char c = static_cast<unsigned char>((mBits >> 16) & 255);
            mOut.push_back(c);
            // In the coded data 0xFF would start a marker; the zero after it tells the decoder
            // that it is data.
            if (c == 255) mOut.push_back(0);
            mBits <<= 8;
            mCount -= 8;
        }
    }

private:
    std::vector<unsigned char>& mOut;
    uint32_t mBits = 0;
    int mCount = 0;
};

// Value bits of a coefficient and their number.
inline void valueBits(int value, unsigned& bits, unsigned& length) {
    // 5 gives length 3 and bits 101; -5 gives length 3 and the low bits of -6, 010. A leading 0
    // thus marks a negative value. Zero must not come here, as it would get length 1; the callers
    // handle it themselves.
    int magnitude = value < 0 ? -value : value;
    const int v = value < 0 ? value - 1 : value;
    length = 1;
    while (magnitude >>= 1) ++length;
    bits = static_cast<unsigned>(v) & ((1u << length) - 1);
}

// One 8 x 8 block (rows `stride` floats apart): transformed, quantised and
// written; its DC is returned for the next block's difference.
int writeBlock(BitWriter& out, const float* block, int stride, const float* scale, int dc, const Huffman& dcTable,
               const Huffman& acTable) {
    // Copied with memcpy because Lanes wants 32-byte alignment, which a row inside a larger block
    // need not have.
    Lanes rows[8], columns[8];
    for (int r = 0; r < 8; ++r) std::memcpy(&rows[r], block + r * stride, sizeof(Lanes));
    // Rows first: each lane of the transposed block is one row.
    transpose(rows, columns);
    // The second transpose brings the block back to its own layout, so the next transform runs
    // down the columns and rows[r][c] ends as the coefficient of row r, column c.
    transform(columns);
    transpose(columns, rows);
    transform(rows);
    int du[64];
    for (int r = 0; r < 8; ++r) {
        Lanes scaleRow;
        std::memcpy(&scaleRow, scale + r * 8, sizeof(Lanes));
        // The scale holds reciprocals, so this one product both quantises and removes the
        // transform's factors. A flat block of 32 with quantiser 16 has 2048 as its DC: 2048 / (16
        // * 8) = 16.
        const Lanes v = rows[r] * scaleRow;
        int whole[8];
        round(v, whole);
        for (int c = 0; c < 8; ++c) du[kZigZag[r * 8 + c]] = whole[c];
    }
    unsigned bits = 0, length = 0;
    // Only the change from the same component's previous block is coded, so blocks must be written
    // in the order the decoder reads them.
    const int diff = du[0] - dc;
    if (diff == 0) {
        out.put(dcTable.code[0], dcTable.length[0]);
    } else {
        valueBits(diff, bits, length);
        // The Huffman symbol is the bit length and the raw bits follow it: a difference of 5 sends
        // symbol 3, then 101.
        out.put(dcTable.code[length], dcTable.length[length]);
        out.put(bits, length);
    }
    // Finds the last coefficient that is not zero; the zeroes after it are covered by one
    // end-of-block code.
    int end = 63;
    while (end > 0 && du[end] == 0) --end;
    if (end == 0) {
        out.put(acTable.code[0x00], acTable.length[0x00]);
        return du[0];
    }
    for (int i = 1; i <= end; ++i) {
        // The run of zeroes before the next coefficient. It stops at `end` at the latest, since
        // du[end] is not zero, so valueBits() gets no zero.
        const int start = i;
        while (du[i] == 0 && i <= end) ++i;
        int zeroes = i - start;
        if (zeroes >= 16) {
            // A symbol has room for a run of 15 at most. 35 zeroes send 0xF0 twice and leave 3; a
            // following 5 then has symbol (3 << 4) + 3 = 0x33.
            for (int m = 0; m < (zeroes >> 4); ++m) out.put(acTable.code[0xF0], acTable.length[0xF0]);
            zeroes &= 15;
        }
        valueBits(du[i], bits, length);
        const int symbol = (zeroes << 4) + static_cast<int>(length);
        out.put(acTable.code[symbol], acTable.length[symbol]);
        out.put(bits, length);
    }
    // A block whose last coefficient is used is already complete at 64 values, and an end code
    // after it would be read as part of the next block.
    if (end != 63) out.put(acTable.code[0x00], acTable.length[0x00]);
    return du[0];
}

void append(std::vector<unsigned char>& out, const unsigned char* bytes, size_t count) {
    out.insert(out.end(), bytes, bytes + count);
}

// The colours of a w x h block of the picture at (x, y), the last row and
// column repeated past the edges, as Y, Cb and Cr.
void convert(const unsigned char* rgba, int w, int h, int x, int y, int side, float* Y, float* U, float* V) {
    for (int row = y, pos = 0; row < y + side; ++row) {
        // Rows are tightly packed, four bytes a pixel. The size_t comes first so that the product
        // is not formed in int, which a large picture would overflow.
        const unsigned char* line = rgba + static_cast<size_t>(row < h ? row : h - 1) * w * 4;
        for (int col = x; col < x + side; ++col, ++pos) {
            const unsigned char* p = line + (col < w ? col : w - 1) * 4;
            const float r = p[0], g = p[1], b = p[2];
            // Samples are coded around zero, hence the 128 taken off. Cb and Cr need no such step,
            // as their weights add up to 0 and grey already gives 0. Alpha is not used.
            Y[pos] = +0.29900f * r + 0.58700f * g + 0.11400f * b - 128;
            U[pos] = -0.16874f * r - 0.33126f * g + 0.50000f * b;
            V[pos] = +0.50000f * r - 0.41869f * g - 0.08131f * b;
        }
    }
}

}  // namespace

bool encode(const unsigned char* rgba, int w, int h, int quality, std::vector<unsigned char>& out) {
    // The frame header stores width and height in 16 bits each. Refusing here leaves `out`
    // untouched.
    if (!rgba || w <= 0 || h <= 0 || w > 65535 || h > 65535) return false;
    quality = quality ? quality : 90;
    // Decided after 0 has become 90 and before `quality` turns into a percentage below: up to 90
    // the colour is stored at half width and half height.
    const bool subsample = quality <= 90;
    quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    // From here on it is a percentage for the tables: 25 gives 200, 50 gives 100, 90 gives 20 and
    // 100 gives 0.
    quality = quality < 50 ? 5000 / quality : 200 - quality * 2;
    unsigned char lumTable[64], chromTable[64];
    for (int i = 0; i < 64; ++i) {
        const int y = (kLumQuant[i] * quality + 50) / 100;
        // At 90 the first entry is (16 * 20 + 50) / 100 = 3. The lower bound of 1 matters at 100,
        // where the entries come out as 0 and would be divided by below; 255 is the most a byte
        // holds. The file wants the table in zigzag order.
        lumTable[kZigZag[i]] = static_cast<unsigned char>(y < 1 ? 1 : y > 255 ? 255 : y);
        const int uv = (kChromQuant[i] * quality + 50) / 100;
        chromTable[kZigZag[i]] = static_cast<unsigned char>(uv < 1 ? 1 : uv > 255 ? 255 : uv);
    }
    alignas(32) float lumScale[64];
    alignas(32) float chromScale[64];
    for (int row = 0, k = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col, ++k) {
            // Back in row-by-row order, to match the transform's output in writeBlock().
            lumScale[k] = 1 / (lumTable[kZigZag[k]] * kScale[row] * kScale[col]);
            chromScale[k] = 1 / (chromTable[kZigZag[k]] * kScale[row] * kScale[col]);
        }

    // Start marker, JFIF segment and the opening of the quantisation segment. Its length 0x84 is 2
    // + 2 * (1 + 64) = 132, covering both tables, and the closing 0 is the number of the first.
    const unsigned char head0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1,
                                   0,    0,    1,    0,    1, 0,    0,   0xFF, 0xDB, 0, 0x84, 0};
    // The frame: 8-bit samples, size, and three components with sampling and quantisation table.
    // 0x22 gives Y two blocks each way per unit. The Huffman segment opened after it has length
    // 0x01A2 = 2 + 2 * (17 + 12) + 2 * (17 + 162) = 418, so it must change if a table's size does.
    const unsigned char head1[] = {0xFF, 0xC0, 0, 0x11, 8, static_cast<unsigned char>(h >> 8),
                                   static_cast<unsigned char>(h & 255), static_cast<unsigned char>(w >> 8),
                                   static_cast<unsigned char>(w & 255), 3, 1,
                                   static_cast<unsigned char>(subsample ? 0x22 : 0x11), 0, 2, 0x11, 1, 3, 0x11, 1,
                                   0xFF, 0xC4, 0x01, 0xA2, 0};
    // The scan: Y uses Huffman tables 0, Cb and Cr tables 1. The coded bits must follow directly.
    const unsigned char head2[] = {0xFF, 0xDA, 0, 0xC, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};
    append(out, head0, sizeof(head0));
    append(out, lumTable, 64);
    out.push_back(1);
    append(out, chromTable, 64);
    append(out, head1, sizeof(head1));
    append(out, kDcLumCounts, 16);
    append(out, kDcLumValues, sizeof(kDcLumValues));
    // Before each table one byte gives its class and number: 0x10 is AC table 0, 1 is DC table 1
    // and 0x11 is AC table 1.
    out.push_back(0x10);
    append(out, kAcLumCounts, 16);
    append(out, kAcLumValues, sizeof(kAcLumValues));
    out.push_back(1);
    append(out, kDcChromCounts, 16);
    append(out, kDcChromValues, sizeof(kDcChromValues));
    out.push_back(0x11);
    append(out, kAcChromCounts, 16);
    append(out, kAcChromValues, sizeof(kAcChromValues));
    append(out, head2, sizeof(head2));

    // Built on the first call and shared by later ones.
    static const Huffman kDcLum(kDcLumCounts, kDcLumValues), kAcLum(kAcLumCounts, kAcLumValues);
    static const Huffman kDcChrom(kDcChromCounts, kDcChromValues), kAcChrom(kAcChromCounts, kAcChromValues);
    BitWriter bits(out);
    // One running DC value per component, starting at 0 as the decoder's do.
    int dcY = 0, dcU = 0, dcV = 0;
    if (subsample) {
        for (int y = 0; y < h; y += 16)
            for (int x = 0; x < w; x += 16) {
                alignas(32) float Y[256], U[256], V[256];
                convert(rgba, w, h, x, y, 16, Y, U, V);
                // The four Y blocks go left to right, then down: offset 8 is the right half, 128
                // is row 8 of 16. With this sampling the decoder expects that order, then one Cb
                // and one Cr block.
                dcY = writeBlock(bits, Y + 0, 16, lumScale, dcY, kDcLum, kAcLum);
                dcY = writeBlock(bits, Y + 8, 16, lumScale, dcY, kDcLum, kAcLum);
                dcY = writeBlock(bits, Y + 128, 16, lumScale, dcY, kDcLum, kAcLum);
                dcY = writeBlock(bits, Y + 136, 16, lumScale, dcY, kDcLum, kAcLum);
                alignas(32) float subU[64], subV[64];
                for (int yy = 0, pos = 0; yy < 8; ++yy)
                    for (int xx = 0; xx < 8; ++xx, ++pos) {
                        // Top left of a 2 x 2 group in the 16-wide block: yy = 1 and xx = 3 give
                        // 38, and the mean is taken over 38, 39, 54 and 55.
                        const int j = yy * 32 + xx * 2;
                        subU[pos] = (U[j + 0] + U[j + 1] + U[j + 16] + U[j + 17]) * 0.25f;
                        subV[pos] = (V[j + 0] + V[j + 1] + V[j + 16] + V[j + 17]) * 0.25f;
                    }
                dcU = writeBlock(bits, subU, 8, chromScale, dcU, kDcChrom, kAcChrom);
                dcV = writeBlock(bits, subV, 8, chromScale, dcV, kDcChrom, kAcChrom);
            }
    } else {
        for (int y = 0; y < h; y += 8)
            for (int x = 0; x < w; x += 8) {
                alignas(32) float Y[64], U[64], V[64];
                convert(rgba, w, h, x, y, 8, Y, U, V);
                dcY = writeBlock(bits, Y, 8, lumScale, dcY, kDcLum, kAcLum);
                dcU = writeBlock(bits, U, 8, chromScale, dcU, kDcChrom, kAcChrom);
                dcV = writeBlock(bits, V, 8, chromScale, dcV, kDcChrom, kAcChrom);
            }
    }
    // The last byte filled with ones; the end marker.
    bits.put(0x7F, 7);
    // Seven ones complete any waiting byte: 3 waiting bits make 10, so 8 are written and 2 stay
    // behind unused; with none waiting, nothing is written. The marker bypasses the BitWriter,
    // which would put a zero after its 0xFF.
    out.push_back(0xFF);
    out.push_back(0xD9);
    return true;
}

}  // namespace JpegWriter
}  // namespace Core
}  // namespace Quorvane
