// AES-128 block cipher (FIPS-197) with ECB, CBC and CTR modes and PKCS#5
// padding, used by the encrypted packs. Everything here has internal linkage
// so that it never clashes with another AES in the host process.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes in one block. The block loops below step by it, and an IV and a padded length are measured
// in it too.
constexpr int AES_BLOCKLEN = 16;
constexpr int AES_KEYLEN = 16;
// One 16-byte round key for the start and one for each of the 10 rounds: 16 * (10 + 1) = 176.
constexpr int AES_keyExpSize = 176;
constexpr int AES_Nb = 4;
constexpr int AES_Nk = 4;
constexpr int AES_Nr = 10;

// RoundKey is filled once from the key and only read afterwards. Iv is running state: the CBC and
// CTR calls advance it, so consecutive calls on one context continue the same chain. ECB does not
// touch it.
struct AES_ctx {
    uint8_t RoundKey[AES_keyExpSize];
    uint8_t Iv[AES_BLOCKLEN];
};

// Forward substitution, used by the cipher and by the key expansion. rsbox must remain its exact
// inverse, or decryption no longer returns what was encrypted.
constexpr uint8_t sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Inverse substitution, read only by AES_InvCipher; the key expansion uses sbox for both
// directions.
constexpr uint8_t rsbox[256] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
    0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
    0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
    0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25,
    0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92,
    0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
    0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06,
    0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b,
    0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
    0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e,
    0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b,
    0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
    0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f,
    0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef,
    0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d,
};

// Indexed from 1: the expansion reads Rcon[i / 4] for i = 4, 8 up to 40, so entries 1 to 10 are
// used and entry 0 only fills the place.
constexpr uint8_t Rcon[11] = {0x8d, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// The first index is the column and the second the row, because blocks are copied in byte order:
// byte 6 of a block becomes state[1][2].
typedef uint8_t AES_state_t[4][4];

// Builds 44 words of 4 bytes. The first four are the key itself; each later word is the word four
// places back XORed with the one just before it.
inline void AES_KeyExpansion(uint8_t* roundKey, const uint8_t* key) {
    for (int i = 0; i < AES_Nk * 4; ++i) roundKey[i] = key[i];
    for (int i = AES_Nk; i < AES_Nb * (AES_Nr + 1); ++i) {
        uint8_t temp[4];
        for (int j = 0; j < 4; ++j) temp[j] = roundKey[(i - 1) * 4 + j];
        // The first word of each round key gets extra treatment: its bytes rotate by one, pass
        // through sbox, and the first takes the round constant. Word 4, for example, uses Rcon[1].
        if (i % AES_Nk == 0) {
            // Kept aside because temp[0] is overwritten before temp[3] needs its old value.
            const uint8_t first = temp[0];
            temp[0] = (uint8_t)(sbox[temp[1]] ^ Rcon[i / AES_Nk]);
            temp[1] = sbox[temp[2]];
            temp[2] = sbox[temp[3]];
            temp[3] = sbox[first];
        }
        for (int j = 0; j < 4; ++j) roundKey[i * 4 + j] = (uint8_t)(roundKey[(i - AES_Nk) * 4 + j] ^ temp[j]);
    }
}

// XOR undoes itself, so both directions share this step. Round 10 reads bytes 160 to 175, the last
// of the expanded key.
inline void AES_AddRoundKey(int round, AES_state_t& state, const uint8_t* roundKey) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) state[i][j] ^= roundKey[round * AES_Nb * 4 + i * AES_Nb + j];
}

// The table chooses the direction: sbox to encrypt, rsbox to decrypt.
inline void AES_SubBytes(AES_state_t& state, const uint8_t* table) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) state[i][j] = table[state[i][j]];
}

// Row r is rotated left by r columns (right by r when inverse).
inline void AES_ShiftRows(AES_state_t& state, bool inverse) {
    // Row 0 does not move, so the loop starts at row 1.
    for (int row = 1; row < 4; ++row) {
        // The row is copied first, since writing in place would overwrite bytes still to be moved.
        uint8_t line[4];
        for (int col = 0; col < 4; ++col) line[col] = state[col][row];
        // The + 4 keeps the index from going negative: column 0 of row 3 reads (0 - 3 + 4) % 4 = 1
        // when inverse.
        for (int col = 0; col < 4; ++col)
            state[col][row] = inverse ? line[(col - row + 4) % 4] : line[(col + row) % 4];
    }
}

// Doubles x in the AES field. A bit shifted out at the top is folded back with 0x1b: 0x40 gives
// 0x80, and 0x80 gives 0x1b.
inline uint8_t AES_xtime(uint8_t x) { return (uint8_t)((x << 1) ^ (((x >> 7) & 1) * 0x1b)); }

// Shift-and-add multiplication with XOR as the addition. For y = 0x0b (binary 1011) the product is
// x ^ 2x ^ 8x, each doubling done by AES_xtime.
inline uint8_t AES_Multiply(uint8_t x, uint8_t y) {
    uint8_t product = 0;
    while (y) {
        if (y & 1) product ^= x;
        x = AES_xtime(x);
        y >>= 1;
    }
    return product;
}

// A short form of the column product that needs only doublings. For the first byte, a0 ^ all ^
// 2(a0 ^ a1) comes to 2*a0 ^ 3*a1 ^ a2 ^ a3.
inline void AES_MixColumns(AES_state_t& state) {
    for (int i = 0; i < 4; ++i) {
        // All four old values are needed for each new byte, so they are read before the column is
        // changed.
        const uint8_t a0 = state[i][0], a1 = state[i][1], a2 = state[i][2], a3 = state[i][3];
        const uint8_t all = (uint8_t)(a0 ^ a1 ^ a2 ^ a3);
        state[i][0] ^= (uint8_t)(all ^ AES_xtime((uint8_t)(a0 ^ a1)));
        state[i][1] ^= (uint8_t)(all ^ AES_xtime((uint8_t)(a1 ^ a2)));
        state[i][2] ^= (uint8_t)(all ^ AES_xtime((uint8_t)(a2 ^ a3)));
        state[i][3] ^= (uint8_t)(all ^ AES_xtime((uint8_t)(a3 ^ a0)));
    }
}

// Undoes AES_MixColumns. The factors 9, 11, 13 and 14 need several doublings each, hence the
// general AES_Multiply.
inline void AES_InvMixColumns(AES_state_t& state) {
    for (int i = 0; i < 4; ++i) {
        const uint8_t a = state[i][0], b = state[i][1], c = state[i][2], d = state[i][3];
        state[i][0] = (uint8_t)(AES_Multiply(a, 0x0e) ^ AES_Multiply(b, 0x0b) ^ AES_Multiply(c, 0x0d) ^ AES_Multiply(d, 0x09));
        state[i][1] = (uint8_t)(AES_Multiply(a, 0x09) ^ AES_Multiply(b, 0x0e) ^ AES_Multiply(c, 0x0b) ^ AES_Multiply(d, 0x0d));
        state[i][2] = (uint8_t)(AES_Multiply(a, 0x0d) ^ AES_Multiply(b, 0x09) ^ AES_Multiply(c, 0x0e) ^ AES_Multiply(d, 0x0b));
        state[i][3] = (uint8_t)(AES_Multiply(a, 0x0b) ^ AES_Multiply(b, 0x0d) ^ AES_Multiply(c, 0x09) ^ AES_Multiply(d, 0x0e));
    }
}

// Encrypts 16 bytes in place. Working on a copied state puts no alignment demand on the block.
inline void AES_Cipher(uint8_t* block, const uint8_t* roundKey) {
    AES_state_t state;
    std::memcpy(state, block, AES_BLOCKLEN);
    AES_AddRoundKey(0, state, roundKey);
    for (int round = 1; round <= AES_Nr; ++round) {
        AES_SubBytes(state, sbox);
        AES_ShiftRows(state, false);
        // The last round has no column mixing; AES_InvCipher counts on this by starting with the
        // key and going straight to the row shift.
        if (round != AES_Nr) AES_MixColumns(state);
        AES_AddRoundKey(round, state, roundKey);
    }
    std::memcpy(block, state, AES_BLOCKLEN);
}

// Undoes AES_Cipher step by step, taking the round keys from 10 down to 0.
inline void AES_InvCipher(uint8_t* block, const uint8_t* roundKey) {
    AES_state_t state;
    std::memcpy(state, block, AES_BLOCKLEN);
    AES_AddRoundKey(AES_Nr, state, roundKey);
    for (int round = AES_Nr - 1; round >= 0; --round) {
        AES_ShiftRows(state, true);
        AES_SubBytes(state, rsbox);
        AES_AddRoundKey(round, state, roundKey);
        // Encryption mixes before it adds the key, so here the key comes off first. Round 0 only
        // added a key, so there is nothing to unmix.
        if (round != 0) AES_InvMixColumns(state);
    }
    std::memcpy(block, state, AES_BLOCKLEN);
}

inline void AES_XorWithIv(uint8_t* buf, const uint8_t* iv) {
    for (int i = 0; i < AES_BLOCKLEN; ++i) buf[i] ^= iv[i];
}

// Leaves Iv unset, which is enough for ECB. CBC and CTR need AES_ctx_set_iv, or AES_init_ctx_iv
// instead, before their first call.
inline void AES_init_ctx(AES_ctx* ctx, const uint8_t* key) { AES_KeyExpansion(ctx->RoundKey, key); }

inline void AES_init_ctx_iv(AES_ctx* ctx, const uint8_t* key, const uint8_t* iv) {
    AES_KeyExpansion(ctx->RoundKey, key);
    std::memcpy(ctx->Iv, iv, AES_BLOCKLEN);
}

// Starts a new chain under the same key without expanding the key again.
inline void AES_ctx_set_iv(AES_ctx* ctx, const uint8_t* iv) { std::memcpy(ctx->Iv, iv, AES_BLOCKLEN); }

// Handles exactly one block; looping over longer data is up to the caller.
inline void AES_ECB_encrypt(const AES_ctx* ctx, uint8_t* buf) { AES_Cipher(buf, ctx->RoundKey); }

inline void AES_ECB_decrypt(const AES_ctx* ctx, uint8_t* buf) { AES_InvCipher(buf, ctx->RoundKey); }

// CBC over the whole blocks of buf; the vector advances to the last ciphertext block.
inline void AES_CBC_encrypt_buffer(AES_ctx* ctx, uint8_t* buf, uint32_t length) {
    // Points at the previous ciphertext block inside buf, which saves a copy per block.
    const uint8_t* iv = ctx->Iv;
    // Bytes after the last whole block are left as they were: with length 40, 32 bytes are
    // encrypted and 8 are not.
    for (uint32_t i = 0; i + AES_BLOCKLEN <= length; i += AES_BLOCKLEN) {
        AES_XorWithIv(buf + i, iv);
        AES_Cipher(buf + i, ctx->RoundKey);
        iv = buf + i;
    }
    // With no whole block the pointer still refers to ctx->Iv, and memcpy must not copy a range
    // onto itself.
    if (iv != ctx->Iv) std::memcpy(ctx->Iv, iv, AES_BLOCKLEN);
}

inline void AES_CBC_decrypt_buffer(AES_ctx* ctx, uint8_t* buf, uint32_t length) {
    uint8_t nextIv[AES_BLOCKLEN];
    for (uint32_t i = 0; i + AES_BLOCKLEN <= length; i += AES_BLOCKLEN) {
        // The ciphertext is the vector for the next block and is about to be overwritten in place,
        // so it is saved first.
        std::memcpy(nextIv, buf + i, AES_BLOCKLEN);
        AES_InvCipher(buf + i, ctx->RoundKey);
        AES_XorWithIv(buf + i, ctx->Iv);
        std::memcpy(ctx->Iv, nextIv, AES_BLOCKLEN);
    }
}

// CTR over any length; the vector is a 128-bit big-endian counter.
inline void AES_CTR_xcrypt_buffer(AES_ctx* ctx, uint8_t* buf, uint32_t length) {
    uint8_t keystream[AES_BLOCKLEN];
    // Starting at "all used" makes the first byte generate a keystream block. Unused keystream is
    // dropped at the end of a call, so data split over calls matches a single call only if each
    // piece but the last is a multiple of 16 long.
    int used = AES_BLOCKLEN;
    for (uint32_t i = 0; i < length; ++i, ++used) {
        if (used == AES_BLOCKLEN) {
            std::memcpy(keystream, ctx->Iv, AES_BLOCKLEN);
            AES_Cipher(keystream, ctx->RoundKey);
            // Adds one from the last byte upwards; the carry goes on only when a byte wraps to
            // zero, so an ending of 00 ff becomes 01 00.
            for (int b = AES_BLOCKLEN - 1; b >= 0; --b) {
                if (++ctx->Iv[b] != 0) break;
            }
            used = 0;
        }
        // XOR with the same keystream both encrypts and decrypts.
        buf[i] ^= keystream[used];
    }
}

// Pads data to (length / 16 + 1) * 16 bytes (PKCS#5) and encrypts it in ECB
// mode. The result is malloc'ed; null when out of memory.
inline char* AES_ECB_PKCS5Padding_Encrypt(const char* data, unsigned long length, const uint8_t* key,
                                          unsigned long* outLength) {
    if (outLength) *outLength = 0;
    // Null data is accepted with length 0 and gives one block of pure padding.
    if (!data && length != 0) return nullptr;
    // There is at least one padding byte: length 5 gives 16, and length 16 gives 32.
    const unsigned long padded = (length / AES_BLOCKLEN + 1) * AES_BLOCKLEN;
    // The sum wraps for lengths close to the largest unsigned long.
    if (padded < length) return nullptr;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(padded));
    if (!out) return nullptr;
    if (length) std::memcpy(out, data, length);
    // Between 1 and 16, so it fits a byte; its value is repeated in each padding byte.
    const uint8_t pad = (uint8_t)(padded - length);
    std::memset(out + length, pad, pad);
    AES_ctx ctx;
    AES_init_ctx(&ctx, key);
    for (unsigned long i = 0; i < padded; i += AES_BLOCKLEN) AES_Cipher(out + i, ctx.RoundKey);
    if (outLength) *outLength = padded;
    return reinterpret_cast<char*>(out);
}

// Decrypts whole blocks in ECB mode into a malloc'ed copy, zeroes the padding
// and reports the plain length. Null when the length is not a positive
// multiple of 16 or the padding byte is not in 1..16.
inline char* AES_ECB_PKCS5Padding_Decrypt_Ex(const char* data, unsigned long length, const uint8_t* key,
                                             unsigned long* outLength) {
    if (outLength) *outLength = 0;
    if (!data || length == 0 || length % AES_BLOCKLEN != 0) return nullptr;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(length));
    if (!out) return nullptr;
    std::memcpy(out, data, length);
    AES_ctx ctx;
    AES_init_ctx(&ctx, key);
    for (unsigned long i = 0; i < length; i += AES_BLOCKLEN) AES_InvCipher(out + i, ctx.RoundKey);
    // The length is at least 16 here, so neither this index nor length - pad can go below zero.
    const uint8_t pad = out[length - 1];
    if (pad < 1 || pad > AES_BLOCKLEN) {
        std::free(out);
        return nullptr;
    }
    // At least one byte is cleared, so plain text is followed by a zero and can be read as a C
    // string.
    std::memset(out + length - pad, 0, pad);
    if (outLength) *outLength = length - pad;
    return reinterpret_cast<char*>(out);
}

// For callers that take the result as zero-terminated text. It is released with std::free, as with
// the other two.
inline char* AES_ECB_PKCS5Padding_Decrypt(const char* data, unsigned long length, const uint8_t* key) {
    return AES_ECB_PKCS5Padding_Decrypt_Ex(data, length, key, nullptr);
}

}  // namespace
