#include "media/ImageLoader.h"

#include <FreeImage.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/SafeFile.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "media/BmpReader.h"
#include "media/ColourProfile.h"
#include "media/JpegExif.h"
#include "media/TgaColourMap.h"
#include "media/TiffTags.h"

namespace Quorvane {
namespace Core {

ImageLoader* ImageLoader::m_inst = nullptr;

namespace {

std::once_flag gInstanceOnce;

// Engine type by FreeImage format number + 1 (formats -1 to 31).
struct TypeTable {
    unsigned char types[33];
    TypeTable() {
        std::fill(std::begin(types), std::end(types), (unsigned char)ImageLoader::kImageTypeOther);
        types[FIF_UNKNOWN + 1] = ImageLoader::kImageTypeNone;
        types[FIF_JPEG + 1] = ImageLoader::kImageTypeJPEG;
        types[FIF_JP2 + 1] = ImageLoader::kImageTypeJP2;
        types[FIF_BMP + 1] = ImageLoader::kImageTypeBMP;
        types[FIF_GIF + 1] = ImageLoader::kImageTypeGIF;
        types[FIF_PNG + 1] = ImageLoader::kImageTypePNG;
    }
};

int engineType(FREE_IMAGE_FORMAT fif) {
    static const TypeTable table;
    if ((int)fif > 31) return ImageLoader::kImageTypeOther;
    if ((int)fif < -1) return ImageLoader::kImageTypeNone;
    return table.types[(int)fif + 1];
}

// FreeImage reading a stdio stream.
unsigned readStream(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return (unsigned)std::fread(buffer, size, count, static_cast<std::FILE*>(handle));
}
unsigned writeNothing(void*, unsigned, unsigned, fi_handle) { return 0; }
int seekStream(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<std::FILE*>(handle), offset, origin);
}
long tellStream(fi_handle handle) { return std::ftell(static_cast<std::FILE*>(handle)); }

FreeImageIO* streamIO() {
    static FreeImageIO io = {readStream, writeNothing, seekStream, tellStream};
    return &io;
}

// A file read as if some of its byte ranges (sorted, apart) were not in it.
struct CutStream {
    int fd = -1;
    uint64_t fileSize = 0;
    std::vector<std::pair<uint64_t, uint64_t>> cuts;
    uint64_t pos = 0;

    uint64_t size() const {
        uint64_t n = fileSize;
        for (const auto& c : cuts) n -= c.second - c.first;
        return n;
    }
};

unsigned readCut(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* s = static_cast<CutStream*>(handle);
    const uint64_t want = (uint64_t)size * count;
    uint64_t done = 0;
    while (done < want) {
        uint64_t at = s->pos;
        uint64_t limit = s->fileSize;
        for (const auto& c : s->cuts) {
            if (at < c.first) {
                limit = c.first;
                break;
            }
            at += c.second - c.first;
        }
        if (at >= limit) break;
        const ssize_t got = pread(s->fd, static_cast<char*>(buffer) + done, (size_t)std::min(want - done, limit - at),
                                  (off_t)at);
        if (got <= 0) break;
        done += (uint64_t)got;
        s->pos += (uint64_t)got;
    }
    return size ? (unsigned)(done / size) : 0;
}
int seekCut(fi_handle handle, long offset, int origin) {
    auto* s = static_cast<CutStream*>(handle);
    const long long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? (long long)s->pos : (long long)s->size();
    if (base + offset < 0) return -1;
    s->pos = (uint64_t)(base + offset);
    return 0;
}
long tellCut(fi_handle handle) { return (long)static_cast<CutStream*>(handle)->pos; }

FreeImageIO* cutIO() {
    static FreeImageIO io = {readCut, writeNothing, seekCut, tellCut};
    return &io;
}

// FreeImage reading a picture held in memory.
unsigned readMemory(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return FreeImage_ReadMemory(buffer, size, count, static_cast<FIMEMORY*>(handle));
}
int seekMemory(fi_handle handle, long offset, int origin) {
    return FreeImage_SeekMemory(static_cast<FIMEMORY*>(handle), offset, origin) ? 0 : -1;
}
long tellMemory(fi_handle handle) { return FreeImage_TellMemory(static_cast<FIMEMORY*>(handle)); }

FreeImageIO* memoryIO() {
    static FreeImageIO io = {readMemory, writeNothing, seekMemory, tellMemory};
    return &io;
}

// Reads that end at or past the end of the picture before a load is given
// up. Some of the library's readers take a failed read for zero bytes and
// read on for ever (PICT's skips zeros until a version byte, or looks for a
// JPEG start over the length it read; JNG's reads its last chunk again and
// again); a reader that ends makes a short read a row of a plane at most, and
// a picture within the limits has at most 16384 rows of 4 planes.
constexpr unsigned kMostReadsPastEnd = 1u << 16;
constexpr const char* kReadPastEnd = "read on past the end of the picture; the load is given up";

// The end of a failed load's ERROR: "" or " <why>".
std::string gaveUpText(bool gaveUp) { return gaveUp ? std::string(" ") + kReadPastEnd : std::string(); }

// A load's reads through another IO, counted.
struct BoundedRead {
    FreeImageIO* io;
    fi_handle handle;
    unsigned pastEnd = 0;
};

// Past the bound every read fails by throwing the library's own kind of
// failure (a message), which its loaders catch and clean up after.
unsigned readBounded(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* b = static_cast<BoundedRead*>(handle);
    if (b->pastEnd > kMostReadsPastEnd) throw kReadPastEnd;
    const unsigned got = b->io->read_proc(buffer, size, count, b->handle);
    if (got < count && ++b->pastEnd > kMostReadsPastEnd) throw kReadPastEnd;
    return got;
}
int seekBounded(fi_handle handle, long offset, int origin) {
    auto* b = static_cast<BoundedRead*>(handle);
    return b->io->seek_proc(b->handle, offset, origin);
}
long tellBounded(fi_handle handle) {
    auto* b = static_cast<BoundedRead*>(handle);
    return b->io->tell_proc(b->handle);
}

// The bitmap the library loads through `io`, every read bounded as above;
// null when it does not load. `gaveUp` tells whether the bound ended it.
FIBITMAP* loadBounded(FREE_IMAGE_FORMAT fif, FreeImageIO* io, fi_handle handle, int flags, bool& gaveUp) {
    static FreeImageIO bounded = {readBounded, writeNothing, seekBounded, tellBounded};
    BoundedRead reads{io, handle};
    FIBITMAP* bitmap = nullptr;
    try {
        bitmap = FreeImage_LoadFromHandle(fif, &bounded, &reads, flags);
    } catch (const char*) {
        bitmap = nullptr;
    }
    gaveUp = reads.pastEnd > kMostReadsPastEnd;
    if (gaveUp && bitmap) {
        FreeImage_Unload(bitmap);
        bitmap = nullptr;
    }
    return bitmap;
}

// The bitmap a JPEG's EXIF orientation turns upright (as the image library
// turns it): `bitmap` itself, or a new one in its place.
FIBITMAP* upright(FIBITMAP* bitmap, int orientation) {
    FIBITMAP* turned = nullptr;
    switch (orientation) {
        case 2: FreeImage_FlipHorizontal(bitmap); return bitmap;
        case 3: turned = FreeImage_Rotate(bitmap, 180); break;
        case 4: FreeImage_FlipVertical(bitmap); return bitmap;
        case 5: turned = FreeImage_Rotate(bitmap, 90); break;
        case 6: turned = FreeImage_Rotate(bitmap, -90); break;
        case 7: turned = FreeImage_Rotate(bitmap, -90); break;
        case 8: turned = FreeImage_Rotate(bitmap, 90); break;
        default: return bitmap;
    }
    if (!turned) return bitmap;
    if (orientation == 5 || orientation == 7) FreeImage_FlipVertical(turned);
    FreeImage_Unload(bitmap);
    return turned;
}

// A picture file opened once, without blocking and only when it is a regular
// file, and read through that descriptor alone: a name swapped after the open
// (for a FIFO, say) is never opened again. A JPEG's EXIF blocks are read
// here and hidden from the image library.
class PictureFile {
public:
    explicit PictureFile(const std::string& path) {
        mFile = SafeFile::fopenRegular(path, "Image file");
        if (mFile) {
            mFormat = FreeImage_GetFileTypeFromHandle(streamIO(), mFile, 0);
            std::rewind(mFile);
        }
        // A missing file is still recognised by its name; one that exists
        // must have opened as a regular file.
        if (mFormat == FIF_UNKNOWN && (mFile || !FileManager::exist(path)))
            mFormat = FreeImage_GetFIFFromFilename(path.c_str());
        struct stat info;
        if (mFile && mFormat == FIF_JPEG && fstat(fileno(mFile), &info) == 0) {
            const int fd = fileno(mFile);
            mExif = JpegExif::find(descriptorRead(fd), (uint64_t)info.st_size);
            mCut.fd = fd;
            mCut.fileSize = (uint64_t)info.st_size;
            mCut.cuts = mExif.segments;
        }
        if (mFile && mFormat == FIF_TARGA) {
            long long size = -1;
            head(0, &size);
            if (size > 0 && TgaColourMap::needsRewrite(head(18))) {
                mWithDefaults = TgaColourMap::readable(head((size_t)size));
                if (!mWithDefaults.empty())
                    mMemory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(&mWithDefaults[0]),
                                                   (DWORD)mWithDefaults.size());
            }
        }
        if (mFile && mFormat == FIF_TIFF) {
            long long size = -1;
            head(0, &size);
            mCmykInTiles = size > 0 && TiffTags::cmykInTiles(descriptorRead(fileno(mFile)), (uint64_t)size);
            if (size > 0 && TiffTags::lacksDefaults(descriptorRead(fileno(mFile)), (uint64_t)size)) {
                mWithDefaults = TiffTags::withDefaults(head((size_t)size));
                if (!mWithDefaults.empty())
                    mMemory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(&mWithDefaults[0]),
                                                   (DWORD)mWithDefaults.size());
            }
        }
    }
    ~PictureFile() {
        if (mMemory) FreeImage_CloseMemory(mMemory);
        if (mFile) std::fclose(mFile);
    }
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    FREE_IMAGE_FORMAT format() const { return mFormat; }
    const JpegExif::Blocks& exif() const { return mExif; }
    // The path with the open file's device, inode, size and time; "" when it is not open.
    std::string identity(const std::string& path) const {
        struct stat info;
        if (!mFile || fstat(fileno(mFile), &info) != 0) return std::string();
        return path + '\n' + std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + ':' +
               std::to_string(info.st_size) + ':' + std::to_string(info.st_mtim.tv_sec) + '.' +
               std::to_string(info.st_mtim.tv_nsec);
    }
    bool cmykInTiles() const { return mCmykInTiles; }
    // The bitmap from the start of the file, a JPEG turned upright by its
    // EXIF orientation when `flags` ask for it; null when it is not open or
    // does not load.
    FIBITMAP* load(int flags) {
        if (!mFile || mFormat == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(mFormat)) return nullptr;
        if (mMemory) {
            FreeImage_SeekMemory(mMemory, 0, SEEK_SET);
            return loadBounded(mFormat, memoryIO(), mMemory, flags, mGaveUp);
        }
        if (mFormat != FIF_JPEG || mExif.segments.empty()) {
            std::rewind(mFile);
            return loadBounded(mFormat, streamIO(), mFile, flags, mGaveUp);
        }
        mCut.pos = 0;
        FIBITMAP* bitmap = loadBounded(mFormat, cutIO(), &mCut, flags, mGaveUp);
        if (bitmap && (flags & JPEG_EXIFROTATE) && !(flags & FIF_LOAD_NOPIXELS))
            bitmap = upright(bitmap, mExif.orientation);
        return bitmap;
    }
    // Why the last load failed, for its ERROR: "" or " <why>".
    std::string failure() const { return gaveUpText(mGaveUp); }
    // Up to `size` bytes from the start; `fileSize` gets the file's size (-1 unknown).
    std::string head(size_t size, long long* fileSize = nullptr) const {
        if (fileSize) *fileSize = -1;
        if (!mFile) return std::string();
        const int fd = fileno(mFile);
        struct stat info;
        if (fileSize && fstat(fd, &info) == 0) *fileSize = (long long)info.st_size;
        std::string bytes(size, '\0');
        const ssize_t n = pread(fd, &bytes[0], size, 0);
        bytes.resize(n > 0 ? (size_t)n : 0);
        return bytes;
    }

private:
    std::FILE* mFile = nullptr;
    FREE_IMAGE_FORMAT mFormat = FIF_UNKNOWN;
    JpegExif::Blocks mExif;
    CutStream mCut;
    // A TIFF given the tags it left to their defaults, or a TGA given a
    // colour map the library reads, read from memory.
    std::string mWithDefaults;
    FIMEMORY* mMemory = nullptr;
    bool mCmykInTiles = false;
    bool mGaveUp = false;
};

// True when a JPEG or JP2 bitmap's EXIF orientation turns it by a quarter turn.
bool turnsQuarter(FREE_IMAGE_FORMAT fif, FIBITMAP* bitmap) {
    if (fif != FIF_JPEG && fif != FIF_JP2) return false;
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", &tag) || !tag) return false;
    if (FreeImage_GetTagID(tag) != 274 || FreeImage_GetTagType(tag) != FIDT_SHORT ||
        FreeImage_GetTagCount(tag) < 1 || !FreeImage_GetTagValue(tag))
        return false;
    WORD orientation = *static_cast<const WORD*>(FreeImage_GetTagValue(tag));
    return orientation >= 5 && orientation <= 8;
}

// 0..1 to 0..255, rounded; NaN gives 0.
uint8_t unitToByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return (uint8_t)(v * 255.0f + 0.5f);
}

// A picture of 16-bit grey or of float samples written as 32-bit B, G, R, A
// rows into `out` (width * 4 bytes a row): 16-bit samples keep their high
// byte, floats 0..1 are scaled to 0..255. False, writing nothing, for other
// sample types.
bool writeSampleRows32(FIBITMAP* bitmap, unsigned char* out, int width, int height) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    if (type != FIT_UINT16 && type != FIT_FLOAT && type != FIT_RGBF && type != FIT_RGBAF) return false;
    for (int y = 0; y < height; ++y) {
        const BYTE* in = FreeImage_GetScanLine(bitmap, y);
        unsigned char* px = out + (size_t)width * 4 * y;
        for (int x = 0; x < width; ++x, px += 4) {
            uint8_t r = 0, g = 0, b = 0, a = 255;
            switch (type) {
                case FIT_UINT16:
                    r = g = b = (uint8_t)(reinterpret_cast<const uint16_t*>(in)[x] >> 8);
                    break;
                case FIT_FLOAT:
                    r = g = b = unitToByte(reinterpret_cast<const float*>(in)[x]);
                    break;
                case FIT_RGBF: {
                    const FIRGBF& p = reinterpret_cast<const FIRGBF*>(in)[x];
                    r = unitToByte(p.red);
                    g = unitToByte(p.green);
                    b = unitToByte(p.blue);
                    break;
                }
                default: {
                    const FIRGBAF& p = reinterpret_cast<const FIRGBAF*>(in)[x];
                    r = unitToByte(p.red);
                    g = unitToByte(p.green);
                    b = unitToByte(p.blue);
                    a = unitToByte(p.alpha);
                    break;
                }
            }
            px[FI_RGBA_RED] = r;
            px[FI_RGBA_GREEN] = g;
            px[FI_RGBA_BLUE] = b;
            px[FI_RGBA_ALPHA] = a;
        }
    }
    return true;
}

// Other sample types as a 32-bit bitmap through the image library's
// conversions (16-bit RGB keeps the high bytes, the rest is scaled linearly
// over its range); null when it has no way.
FIBITMAP* to32BitsFromSamples(FIBITMAP* bitmap) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    if (type == FIT_RGB16 || type == FIT_RGBA16) return FreeImage_ConvertTo32Bits(bitmap);
    FIBITMAP* standard = FreeImage_ConvertToStandardType(bitmap, TRUE);
    if (!standard) return nullptr;
    FIBITMAP* out = FreeImage_ConvertTo32Bits(standard);
    FreeImage_Unload(standard);
    return out;
}

// B, G, R of `width` 24-bit pixels widened to B, G, R, 255. Four bytes are
// moved at once (the fourth, the next pixel's blue, is replaced by the
// alpha); the last pixel, whose fourth byte may lie past the row, alone.
void widen24(const BYTE* in, unsigned char* out, int width) {
    int x = 0;
    for (; x + 1 < width; ++x, in += 3, out += 4) {
        uint32_t v;
        std::memcpy(&v, in, 4);
        v = (v & 0x00FFFFFFu) | 0xFF000000u;
        std::memcpy(out, &v, 4);
    }
    if (x < width) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
    }
}

// Writes a standard bitmap's rows as 32-bit B, G, R, A straight into `out`
// (width * 4 bytes a row), each row as the image library's 32-bit conversion
// makes it: palettes (with their transparency), 16-bit 5-5-5 and 5-6-5, 24
// bits with an opaque alpha, 32 bits as they are. False, writing nothing,
// for other kinds.
bool writeRows32(FIBITMAP* bitmap, unsigned char* out, int width, int height) {
    if (FreeImage_GetImageType(bitmap) != FIT_BITMAP) return false;
    const unsigned bits = FreeImage_GetBPP(bitmap);
    const FREE_IMAGE_COLOR_TYPE colorType = FreeImage_GetColorType(bitmap);
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    if (bits <= 8 && !palette) return false;
    if (bits == 32 && colorType != FIC_RGB && colorType != FIC_RGBALPHA) return false;
    if (bits == 24 && colorType != FIC_RGB) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    const bool mapAlpha = bits <= 8 && FreeImage_IsTransparent(bitmap);
    BYTE* table = FreeImage_GetTransparencyTable(bitmap);
    const int entries = FreeImage_GetTransparencyCount(bitmap);
    const bool is565 = FreeImage_GetRedMask(bitmap) == FI16_565_RED_MASK &&
                       FreeImage_GetGreenMask(bitmap) == FI16_565_GREEN_MASK &&
                       FreeImage_GetBlueMask(bitmap) == FI16_565_BLUE_MASK;
    // The library's line conversions, chosen once.
    using PaletteLine = void (*)(BYTE*, BYTE*, int, RGBQUAD*);
    using MappedLine = void (*)(BYTE*, BYTE*, int, RGBQUAD*, BYTE*, int);
    using PlainLine = void (*)(BYTE*, BYTE*, int);
    const PaletteLine paletteLine = bits == 1   ? FreeImage_ConvertLine1To32
                                    : bits == 4 ? FreeImage_ConvertLine4To32
                                                : FreeImage_ConvertLine8To32;
    const MappedLine mappedLine = bits == 1   ? FreeImage_ConvertLine1To32MapTransparency
                                  : bits == 4 ? FreeImage_ConvertLine4To32MapTransparency
                                              : FreeImage_ConvertLine8To32MapTransparency;
    const PlainLine sixteen = is565 ? FreeImage_ConvertLine16To32_565 : FreeImage_ConvertLine16To32_555;
    const size_t row = (size_t)width * 4;
    for (int y = 0; y < height; ++y) {
        BYTE* in = FreeImage_GetScanLine(bitmap, y);
        BYTE* px = out + row * y;
        if (bits <= 8 && mapAlpha)
            mappedLine(px, in, width, palette, table, entries);
        else if (bits <= 8)
            paletteLine(px, in, width, palette);
        else if (bits == 16)
            sixteen(px, in, width);
        else if (bits == 24)
            widen24(in, px, width);
        else
            std::memcpy(px, in, row);
    }
    return true;
}

// A 32-bit bitmap of C, M, Y, K as stored (what the image library leaves of
// a tiled TIFF) as B, G, R, 255 rows, converted as the library converts the
// picture stored in strips: each of R, G, B = (255 - C/M/Y) * (255 - K) / 255.
// False, writing nothing, for other bitmaps.
bool writeCmykRows32(FIBITMAP* bitmap, unsigned char* out, int width, int height) {
    if (FreeImage_GetImageType(bitmap) != FIT_BITMAP || FreeImage_GetBPP(bitmap) != 32) return false;
    for (int y = 0; y < height; ++y) {
        const BYTE* in = FreeImage_GetScanLine(bitmap, y);
        unsigned char* px = out + (size_t)width * 4 * y;
        for (int x = 0; x < width; ++x, in += 4, px += 4) {
            // C, M, Y, K stand where R, G, B, A would.
            const unsigned k = 255u - in[FI_RGBA_ALPHA];
            const unsigned c = in[FI_RGBA_RED], m = in[FI_RGBA_GREEN], yellow = in[FI_RGBA_BLUE];
            px[FI_RGBA_RED] = (unsigned char)((255u - c) * k / 255u);
            px[FI_RGBA_GREEN] = (unsigned char)((255u - m) * k / 255u);
            px[FI_RGBA_BLUE] = (unsigned char)((255u - yellow) * k / 255u);
            px[FI_RGBA_ALPHA] = 255;
        }
    }
    return true;
}

// A buffer for a decoded picture, which the decode touches first and the
// caller keeps. A large one asks for huge pages over its whole 2 MB blocks:
// a first touch then takes a few page faults rather than one per 4 kB.
unsigned char* pictureBuffer(size_t bytes) {
    auto* out = static_cast<unsigned char*>(std::malloc(bytes));
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (out && bytes >= 2 * kHuge) {
        const uintptr_t from = (reinterpret_cast<uintptr_t>(out) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(out) + bytes) & ~(kHuge - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
#endif
    return out;
}

// The picture as 32-bit B, G, R, A pixels, bottom row first, in a new buffer
// of width * 4 * height bytes; null when it cannot be made 32-bit. Standard
// bitmaps are written straight into it in one pass, row by row; pictures of
// other sample types go through a 32-bit conversion first.
unsigned char* copyPixels(FIBITMAP* bitmap, int width, int height, bool storedCmyk = false) {
    if ((int)FreeImage_GetWidth(bitmap) != width || (int)FreeImage_GetHeight(bitmap) != height) return nullptr;
    const size_t row = (size_t)width * 4;
    unsigned char* out = pictureBuffer(row * (size_t)height);
    if (!out) return nullptr;
    if ((storedCmyk && writeCmykRows32(bitmap, out, width, height)) || writeRows32(bitmap, out, width, height) ||
        writeSampleRows32(bitmap, out, width, height))
        return out;
    const bool standard = FreeImage_GetImageType(bitmap) == FIT_BITMAP;
    FIBITMAP* converted = standard ? FreeImage_ConvertTo32Bits(bitmap) : to32BitsFromSamples(bitmap);
    if (!converted || (int)FreeImage_GetWidth(converted) != width || (int)FreeImage_GetHeight(converted) != height) {
        if (converted) FreeImage_Unload(converted);
        std::free(out);
        return nullptr;
    }
    for (int y = 0; y < height; ++y) std::memcpy(out + row * y, FreeImage_GetScanLine(converted, y), row);
    FreeImage_Unload(converted);
    return out;
}

// Pixels shown as sRGB: a picture's embedded colour profile (JPEG, PNG, TIFF,
// WebP as the image library exposes it) converts them; a profile that
// cannot be used leaves them raw with a WARNING naming `what`.
// `head`: the start of the file, for a profile the image library does not hand
// over (a PNG's; a JPEG's once the picture has been turned upright); may be null.
void toSrgb(FIBITMAP* bitmap, FREE_IMAGE_FORMAT fif, const unsigned char* head, size_t headSize,
            unsigned char* pixels, int width, int height, const char* what) {
    FIICCPROFILE* profile = bitmap ? FreeImage_GetICCProfile(bitmap) : nullptr;
    std::string fromFile;
    const void* bytes = profile ? profile->data : nullptr;
    size_t size = profile && profile->data ? (size_t)profile->size : 0;
    if (size == 0 && head) {
        fromFile = fif == FIF_PNG ? ColourProfile::pngProfile(head, headSize)
                                  : fif == FIF_JPEG ? ColourProfile::jpegProfile(head, headSize) : std::string();
        bytes = fromFile.data();
        size = fromFile.size();
    }
    if (size == 0) return;
    std::string cause;
    if (ColourProfile::toSrgb(bytes, size, pixels, (size_t)width * (size_t)height, cause) ==
        ColourProfile::kUnreadable)
        VELogWarn("image(%s): its colour profile is not applied, %s; its colours are shown as stored", what,
                  cause.c_str());
}

// The start of a PNG or JPEG file up to its picture data (where a profile
// stands); "" for other files.
std::string profileHead(FREE_IMAGE_FORMAT fif, const PictureFile& file) {
    if (fif != FIF_PNG && fif != FIF_JPEG) return std::string();
    constexpr size_t kFirst = 256 << 10;
    long long fileSize = -1;
    std::string head = file.head(kFirst, &fileSize);
    const bool reachesPicture = fif == FIF_PNG ? head.find("IDAT") != std::string::npos
                                               : head.find("\xFF\xDA") != std::string::npos;
    if (!reachesPicture && fileSize > (long long)head.size())
        head = file.head(std::min<size_t>((size_t)fileSize, ColourProfile::kHeadBytes));
    return head;
}

// The gamma table of a palette or low-bit grey PNG with gAMA (empty for any
// other picture, or where the gamma changes no level): such a file is read
// without the image library's gamma (which leaves a palette as stored and
// converts low-bit grey at its own precision) and its palette converted by
// the table instead, the levels the library gives the same colours stored
// at 8 bits with the same colour chunks.
std::vector<unsigned char> paletteGamma(FREE_IMAGE_FORMAT fif, const unsigned char* head, size_t size) {
    if (fif != FIF_PNG) return {};
    std::string ramp = ColourProfile::pngGammaRamp(head, size);
    if (ramp.empty()) return {};
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(&ramp[0]), static_cast<DWORD>(ramp.size()));
    FIBITMAP* bitmap = memory ? FreeImage_LoadFromMemory(FIF_PNG, memory, 0) : nullptr;
    std::vector<unsigned char> table;
    const unsigned bits = bitmap ? FreeImage_GetBPP(bitmap) : 0;
    if (bitmap && FreeImage_GetWidth(bitmap) == 256 && (bits == 24 || bits == 8)) {
        const BYTE* row = FreeImage_GetScanLine(bitmap, 0);
        bool changes = false;
        table.resize(256);
        for (int v = 0; v < 256; ++v) {
            table[(size_t)v] = bits == 8 ? row[v] : row[v * 3 + FI_RGBA_RED];
            changes = changes || table[(size_t)v] != v;
        }
        if (!changes) table.clear();
    }
    if (bitmap) FreeImage_Unload(bitmap);
    if (memory) FreeImage_CloseMemory(memory);
    return table;
}

// The image library's flags for a picture: a JPEG turned upright, an icon
// given the transparency of its AND mask, a PNG's gamma as above.
int loadFlags(FREE_IMAGE_FORMAT fif, const std::vector<unsigned char>& gamma) {
    if (fif == FIF_JPEG || fif == FIF_JP2) return JPEG_EXIFROTATE;
    if (fif == FIF_ICO) return ICO_MAKEALPHA;
    return gamma.empty() ? 0 : PNG_IGNOREGAMMA;
}

void applyPaletteGamma(FIBITMAP* bitmap, const std::vector<unsigned char>& table) {
    if (table.size() != 256 || !bitmap || FreeImage_GetBPP(bitmap) > 8) return;
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    if (!palette) return;
    for (unsigned i = 0; i < FreeImage_GetColorsUsed(bitmap); ++i) {
        palette[i].rgbRed = table[palette[i].rgbRed];
        palette[i].rgbGreen = table[palette[i].rgbGreen];
        palette[i].rgbBlue = table[palette[i].rgbBlue];
    }
}

// A 32-bit BMP of the headers without an alpha mask is opaque, whatever its
// fourth bytes hold.
void opaqueWhereNoAlpha(FREE_IMAGE_FORMAT fif, const std::string& head, unsigned char* pixels, int width,
                        int height) {
    if (fif != FIF_BMP ||
        !BmpReader::fourthByteUnused(reinterpret_cast<const unsigned char*>(head.data()), head.size()))
        return;
    const size_t count = (size_t)width * (size_t)height;
    for (size_t i = 0; i < count; ++i) pixels[4 * i + 3] = 255;
}

// The image library's messages of the loads on this thread go here while set.
thread_local std::vector<std::string>* tLoadMessages = nullptr;

void keepLoadMessage(FREE_IMAGE_FORMAT, const char* message) {
    if (tLoadMessages && message) tLoadMessages->push_back(message);
}

// Collects the messages of one load on the calling thread.
class LoadMessages {
public:
    LoadMessages() : mOuter(tLoadMessages) { tLoadMessages = &mMessages; }
    ~LoadMessages() { tLoadMessages = mOuter; }
    LoadMessages(const LoadMessages&) = delete;
    LoadMessages& operator=(const LoadMessages&) = delete;

    // The first message telling that the file ended before the picture did.
    std::string cutShort() const {
        for (const std::string& m : mMessages) {
            std::string lower = m;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return (char)std::tolower(c); });
            if (lower.find("premature end") != std::string::npos) return m;
        }
        return std::string();
    }

private:
    std::vector<std::string> mMessages;
    std::vector<std::string>* mOuter;
};

// Little-endian fields of a file header.
uint32_t le16(const unsigned char* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

// The bytes a BMP or TGA file must hold for the pixels its header claims
// (stored without compression, or for TGA's run-length packets of at most 128
// pixels, at least); 0 for other files and headers this does not read.
long long claimedBytes(FREE_IMAGE_FORMAT fif, const unsigned char* h, size_t got, long long& w, long long& ht) {
    if (fif == FIF_BMP && got >= 26 && h[0] == 'B' && h[1] == 'M') {
        const uint32_t offset = le32(h + 10);
        const uint32_t info = le32(h + 14);
        long long bits = 0;
        if (info == 12) {
            w = le16(h + 18);
            ht = le16(h + 20);
            bits = le16(h + 24);
        } else if (info >= 40 && got >= 34) {
            w = (int32_t)le32(h + 18);
            ht = std::llabs((long long)(int32_t)le32(h + 22));
            bits = le16(h + 28);
            const uint32_t compression = le32(h + 30);
            // Uncompressed, or with bit fields: every row is stored.
            if (compression != 0 && compression != 3 && compression != 6) return 0;
        } else {
            return 0;
        }
        if (w <= 0 || ht <= 0 || bits <= 0) return 0;
        return (long long)offset + (w * bits + 31) / 32 * 4 * ht;
    }
    if (fif == FIF_TARGA && got >= 18) {
        const long long id = h[0];
        const long long mapBytes = h[1] ? (long long)le16(h + 5) * ((h[7] + 7) / 8) : 0;
        const int type = h[2];
        w = le16(h + 12);
        ht = le16(h + 14);
        const long long pixelBytes = (h[16] + 7) / 8;
        if (w <= 0 || ht <= 0 || pixelBytes <= 0) return 0;
        const long long head = 18 + id + mapBytes;
        if (type >= 1 && type <= 3) return head + w * ht * pixelBytes;
        if (type >= 9 && type <= 11) return head + (w * ht + 127) / 128 * (1 + pixelBytes);
    }
    return 0;
}

// Why a BMP or TGA file holds fewer pixels than its header claims; "" when it
// holds them all or is another kind of file.
std::string pixelsMissing(FREE_IMAGE_FORMAT fif, const PictureFile& file) {
    if (fif != FIF_BMP && fif != FIF_TARGA) return std::string();
    long long size = -1;
    const std::string header = file.head(34, &size);
    long long w = 0, h = 0;
    const long long need =
        claimedBytes(fif, reinterpret_cast<const unsigned char*>(header.data()), header.size(), w, h);
    if (need <= 0 || size < 0 || size >= need) return std::string();
    return "the file holds " + std::to_string(size) + " bytes, its " + std::to_string(w) + " x " +
           std::to_string(h) + " pixels need at least " + std::to_string(need);
}

// Whether a picture of this size may be decoded; a refusal is logged naming `what`.
bool sizeAllowed(int width, int height, const char* what) {
    // An empty size is not this check's to refuse.
    if (width <= 0 || height <= 0 || pictureSizeAllowed(width, height)) return true;
    VELogError("image(%s) of %d x %d refused: %s", what, width, height, pictureLimitsText().c_str());
    return false;
}

// The size of the upright picture from the file's header, without pixels;
// false (logged) when the header does not load or the size is refused
// (`refused` then set, when given).
bool headerSize(PictureFile& file, const std::string& path, int& width, int& height, bool* refused = nullptr) {
    if (file.format() == FIF_BMP) {
        const std::string head = file.head(BmpReader::kHeaderBytes);
        const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
        if (BmpReader::takes(bytes, head.size())) {
            int w = 0, h = 0;
            if (!BmpReader::size(bytes, head.size(), w, h)) return false;
            if (!sizeAllowed(w, h, path.c_str())) {
                if (refused) *refused = true;
                return false;
            }
            width = w;
            height = h;
            return true;
        }
    }
    FIBITMAP* bitmap = file.load(FIF_LOAD_NOPIXELS);
    if (!bitmap) {
        VELogError("image(%s) load failed!%s", path.c_str(), file.failure().c_str());
        return false;
    }
    const int w = (int)FreeImage_GetWidth(bitmap);
    const int h = (int)FreeImage_GetHeight(bitmap);
    const bool turns = file.format() == FIF_JPEG ? JpegExif::turnsQuarter(file.exif().orientation)
                                                 : turnsQuarter(file.format(), bitmap);
    FreeImage_Unload(bitmap);
    if (!sizeAllowed(w, h, path.c_str())) {
        if (refused) *refused = true;
        return false;
    }
    width = turns ? h : w;
    height = turns ? w : h;
    return true;
}

// A BMP of the engine's own reader decoded from bytes; null (logged with
// `what`) when it cannot be.
unsigned char* decodeOwnBmp(const unsigned char* data, size_t size, const char* what, int& width, int& height,
                            std::string* readInPart) {
    std::string error;
    std::string inPart;
    unsigned char* pixels = BmpReader::decode(data, size, width, height, error, inPart);
    if (!pixels) {
        VELogError("image(%s) load failed! %s", what, error.c_str());
        return nullptr;
    }
    if (readInPart) *readInPart = inPart;
    return pixels;
}

// The bytes of a BMP file its own reader needs, read through the open file.
std::string ownBmpBytes(const PictureFile& file) {
    long long fileSize = -1;
    const std::string head = file.head(BmpReader::kHeaderBytes, &fileSize);
    const uint64_t want = BmpReader::bytesToRead(reinterpret_cast<const unsigned char*>(head.data()), head.size());
    if (fileSize <= (long long)head.size()) return head;
    return file.head((size_t)std::min<uint64_t>(want, (uint64_t)fileSize));
}

bool ownBmp(const unsigned char* data, size_t size) { return BmpReader::takes(data, size); }

// A picture held in memory as the image library is to read it: a JPEG's EXIF
// blocks read here and hidden from the library, a TIFF given the tags it
// left to their defaults, a TGA given a colour map the library reads;
// `memory` then reads that copy, kept in `copy`.
JpegExif::Blocks libraryView(const unsigned char* data, size_t size, FREE_IMAGE_FORMAT fif, FIMEMORY*& memory,
                             std::string& copy) {
    if (fif == FIF_TIFF) {
        if (TiffTags::lacksDefaults(memoryRead(data, size), size)) {
            copy = TiffTags::withDefaults(std::string(reinterpret_cast<const char*>(data), size));
            if (!copy.empty()) {
                FreeImage_CloseMemory(memory);
                memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(&copy[0]), (DWORD)copy.size());
            }
        }
        return JpegExif::Blocks();
    }
    if (fif == FIF_TARGA) {
        copy = TgaColourMap::readable(std::string(reinterpret_cast<const char*>(data), size));
        if (!copy.empty()) {
            FreeImage_CloseMemory(memory);
            memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(&copy[0]), (DWORD)copy.size());
        }
        return JpegExif::Blocks();
    }
    if (fif != FIF_JPEG) return JpegExif::Blocks();
    JpegExif::Blocks exif = JpegExif::find(data, size);
    if (exif.segments.empty()) return exif;
    size_t from = 0;
    for (const auto& cut : exif.segments) {
        copy.append(reinterpret_cast<const char*>(data) + from, (size_t)cut.first - from);
        from = (size_t)cut.second;
    }
    copy.append(reinterpret_cast<const char*>(data) + from, size - from);
    FreeImage_CloseMemory(memory);
    memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(&copy[0]), (DWORD)copy.size());
    return exif;
}

// A flawed EXIF block's WARNING, once per photo: a photo decoded again (its
// size checked first, or drawn after it was checked) is not named twice.
// `photo` tells one file from another (its path, device, inode, size and
// time); "" for a picture held in memory, which warns at every decode.
void warnExif(const JpegExif::Blocks& exif, const char* what, const std::string& photo) {
    if (exif.fault.empty() && exif.skipped.empty()) return;
    if (!photo.empty()) {
        static std::mutex lock;
        static std::set<std::string> warned;
        std::lock_guard<std::mutex> hold(lock);
        if (!warned.insert(photo).second) return;
    }
    if (!exif.fault.empty())
        VELogWarn("image(%s): its EXIF block is ignored, %s; the picture is shown as stored (orientation 1)", what,
                  exif.fault.c_str());
    else if (exif.orientation == 1)
        VELogWarn("image(%s): part of its EXIF block is skipped, %s; the picture is shown as stored (orientation 1)",
                  what, exif.skipped.c_str());
    else
        VELogWarn("image(%s): part of its EXIF block is skipped, %s; its orientation (%d) is applied", what,
                  exif.skipped.c_str(), exif.orientation);
}

}  // namespace

ImageLoader* ImageLoader::instance() {
    std::call_once(gInstanceOnce, [] {
        FreeImage_SetOutputMessage(keepLoadMessage);
        m_inst = new ImageLoader();
    });
    return m_inst;
}

ImageLoader::~ImageLoader() {
    m_inst = nullptr;
}

int ImageLoader::getImageType(const std::string& path) {
    return engineType(PictureFile(path).format());
}

bool ImageLoader::getImageInfo(const std::string& path, int& width, int& height, bool* refused) {
    if (refused) *refused = false;
    PictureFile file(path);
    if (file.format() == FIF_UNKNOWN) return false;
    return headerSize(file, path, width, height, refused);
}

bool ImageLoader::getImageInfo(const char* data, unsigned long size, int& width, int& height) {
    if (!data || size == 0) return false;
    FIMEMORY* memory = FreeImage_OpenMemory((BYTE*)data, (DWORD)size);
    if (!memory) return false;
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(memory, 0);
    if (fif == FIF_UNKNOWN) {
        FreeImage_CloseMemory(memory);
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::string copy;
    const JpegExif::Blocks exif = libraryView(bytes, size, fif, memory, copy);
    if (!memory) return false;
    if (fif == FIF_BMP && ownBmp(bytes, size)) {
        FreeImage_CloseMemory(memory);
        int w = 0, h = 0;
        if (!BmpReader::size(bytes, size, w, h)) {
            VELogError("image data load failed!");
            return false;
        }
        if (!sizeAllowed(w, h, "data")) return false;
        width = w;
        height = h;
        return true;
    }
    FIBITMAP* bitmap = nullptr;
    bool gaveUp = false;
    if (FreeImage_FIFSupportsReading(fif))
        bitmap = loadBounded(fif, memoryIO(), memory, FIF_LOAD_NOPIXELS, gaveUp);
    if (!bitmap) {
        VELogError("image data load failed!%s", gaveUpText(gaveUp).c_str());
        FreeImage_CloseMemory(memory);
        return false;
    }
    const int w = (int)FreeImage_GetWidth(bitmap);
    const int h = (int)FreeImage_GetHeight(bitmap);
    const bool turns = fif == FIF_JPEG ? JpegExif::turnsQuarter(exif.orientation) : turnsQuarter(fif, bitmap);
    FreeImage_Unload(bitmap);
    FreeImage_CloseMemory(memory);
    if (!sizeAllowed(w, h, "data")) return false;
    width = turns ? h : w;
    height = turns ? w : h;
    return true;
}

unsigned char* ImageLoader::load(const std::string& path, int& width, int& height,
                                 ColorFormat& format, bool& bottomUp, std::string* readInPart) {
    PictureFile file(path);
    const FREE_IMAGE_FORMAT fif = file.format();
    if (fif == FIF_UNKNOWN) return nullptr;
    // The size in the header is checked before any pixel is decoded.
    int headerWidth = 0;
    int headerHeight = 0;
    if (!headerSize(file, path, headerWidth, headerHeight)) return nullptr;
    const std::string head = file.head(BmpReader::kHeaderBytes);
    if (fif == FIF_BMP && ownBmp(reinterpret_cast<const unsigned char*>(head.data()), head.size())) {
        const std::string bytes = ownBmpBytes(file);
        unsigned char* pixels = decodeOwnBmp(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                             path.c_str(), width, height, readInPart);
        if (!pixels) return nullptr;
        format = kColorFormatRGBA;
        bottomUp = true;
        return pixels;
    }
    FIBITMAP* bitmap = nullptr;
    const std::string start = profileHead(fif, file);
    const std::vector<unsigned char> gamma =
        paletteGamma(fif, reinterpret_cast<const unsigned char*>(start.data()), start.size());
    {
        const int flags = loadFlags(fif, gamma);
        warnExif(file.exif(), path.c_str(), file.identity(path));
        LoadMessages messages;
        bitmap = file.load(flags);
        applyPaletteGamma(bitmap, gamma);
        if (bitmap && readInPart) *readInPart = messages.cutShort();
        if (bitmap && readInPart && readInPart->empty()) *readInPart = pixelsMissing(fif, file);
    }
    if (!bitmap) {
        VELogError("image(%s) load failed!%s", path.c_str(), file.failure().c_str());
        return nullptr;
    }
    width = (int)FreeImage_GetWidth(bitmap);
    height = (int)FreeImage_GetHeight(bitmap);
    if (width == 0 || height == 0) {
        FreeImage_Unload(bitmap);
        VELogError("image(%s) size = 0 !", path.c_str());
        return nullptr;
    }
    unsigned char* pixels = copyPixels(bitmap, width, height, file.cmykInTiles());
    if (pixels) {
        opaqueWhereNoAlpha(fif, head, pixels, width, height);
        toSrgb(bitmap, fif, reinterpret_cast<const unsigned char*>(start.data()), start.size(), pixels, width,
               height, path.c_str());
    }
    FreeImage_Unload(bitmap);
    if (!pixels) {
        VELogError("image(%s) load failed!", path.c_str());
        return nullptr;
    }
    format = kColorFormatRGBA;
    bottomUp = true;
    return pixels;
}

unsigned char* ImageLoader::load(unsigned char* data, unsigned int size, int& width, int& height,
                                 ColorFormat& format, bool& bottomUp) {
    if (!data || size == 0) return nullptr;
    FIMEMORY* memory = FreeImage_OpenMemory(data, size);
    if (!memory) return nullptr;
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(memory, 0);
    if (fif == FIF_UNKNOWN) {
        FreeImage_CloseMemory(memory);
        return nullptr;
    }
    // The size in the header is checked before any pixel is decoded.
    int headerWidth = 0;
    int headerHeight = 0;
    if (!getImageInfo(reinterpret_cast<const char*>(data), size, headerWidth, headerHeight)) {
        VELogError("image load from memory failed!");
        FreeImage_CloseMemory(memory);
        return nullptr;
    }
    if (fif == FIF_BMP && ownBmp(data, size)) {
        FreeImage_CloseMemory(memory);
        unsigned char* pixels = decodeOwnBmp(data, size, "data", width, height, nullptr);
        if (!pixels) return nullptr;
        format = kColorFormatRGBA;
        bottomUp = true;
        return pixels;
    }
    std::string copy;
    const JpegExif::Blocks exif = libraryView(data, size, fif, memory, copy);
    if (!memory) return nullptr;
    warnExif(exif, "data", "");
    FIBITMAP* bitmap = nullptr;
    const std::vector<unsigned char> gamma = paletteGamma(fif, data, size);
    bool gaveUp = false;
    if (FreeImage_FIFSupportsReading(fif))
        bitmap = loadBounded(fif, memoryIO(), memory, fif == FIF_JP2 ? 0 : loadFlags(fif, gamma), gaveUp);
    applyPaletteGamma(bitmap, gamma);
    if (bitmap && !exif.segments.empty()) bitmap = upright(bitmap, exif.orientation);
    if (!bitmap) {
        VELogError("image load from memory failed!%s", gaveUpText(gaveUp).c_str());
        FreeImage_CloseMemory(memory);
        return nullptr;
    }
    width = (int)FreeImage_GetWidth(bitmap);
    height = (int)FreeImage_GetHeight(bitmap);
    if (width == 0 || height == 0) {
        FreeImage_Unload(bitmap);
        FreeImage_CloseMemory(memory);
        VELogError("image size = 0 !");
        return nullptr;
    }
    unsigned char* pixels = copyPixels(bitmap, width, height,
                                       fif == FIF_TIFF && TiffTags::cmykInTiles(memoryRead(data, size), size));
    if (pixels) {
        opaqueWhereNoAlpha(fif, std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64)),
                           pixels, width, height);
        toSrgb(bitmap, fif, data, size, pixels, width, height, "data");
    }
    FreeImage_Unload(bitmap);
    FreeImage_CloseMemory(memory);
    if (!pixels) {
        VELogError("image load from memory failed!");
        return nullptr;
    }
    format = kColorFormatRGBA;
    bottomUp = true;
    return pixels;
}

unsigned char* ImageLoader::load(const std::string& path, ColorFormat& format, int width,
                                 int height, bool& bottomUp) {
    PictureFile file(path);
    const FREE_IMAGE_FORMAT fif = file.format();
    if (fif == FIF_UNKNOWN) return nullptr;
    if (width <= 0 || height <= 0) {
        VELogError("image(%s) wanted size %dx%d is empty", path.c_str(), width, height);
        return nullptr;
    }
    int headerWidth = 0;
    int headerHeight = 0;
    if (!sizeAllowed(width, height, path.c_str()) || !headerSize(file, path, headerWidth, headerHeight))
        return nullptr;
    const std::string head = file.head(BmpReader::kHeaderBytes);
    FIBITMAP* bitmap = nullptr;
    if (fif == FIF_BMP && ownBmp(reinterpret_cast<const unsigned char*>(head.data()), head.size())) {
        const std::string bytes = ownBmpBytes(file);
        int w = 0, h = 0;
        unsigned char* own = decodeOwnBmp(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                          path.c_str(), w, h, nullptr);
        if (!own) return nullptr;
        bitmap = FreeImage_ConvertFromRawBits(own, w, h, w * 4, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                              FI_RGBA_BLUE_MASK, FALSE);
        std::free(own);
    } else {
        warnExif(file.exif(), path.c_str(), file.identity(path));
        const std::string start = profileHead(fif, file);
        const std::vector<unsigned char> gamma =
            paletteGamma(fif, reinterpret_cast<const unsigned char*>(start.data()), start.size());
        bitmap = file.load(fif == FIF_JP2 ? 0 : loadFlags(fif, gamma));
        applyPaletteGamma(bitmap, gamma);
    }
    if (!bitmap) {
        VELogError("image(%s) load failed!%s", path.c_str(), file.failure().c_str());
        return nullptr;
    }
    const int sourceWidth = (int)FreeImage_GetWidth(bitmap);
    const int sourceHeight = (int)FreeImage_GetHeight(bitmap);
    if (sourceWidth == 0 || sourceHeight == 0) {
        FreeImage_Unload(bitmap);
        VELogError("image(%s) size = 0 !", path.c_str());
        return nullptr;
    }
    FIBITMAP* picture = bitmap;
    if (sourceWidth != width || sourceHeight != height) {
        // Cover the target, centred.
        float m = std::max((float)height / sourceHeight, (float)width / sourceWidth);
        float w = width / m;
        float h = height / m;
        int left = (int)((sourceWidth - w) / 2);
        int top = (int)((sourceHeight - h) / 2);
        int right = (int)((sourceWidth + w) / 2);
        int bottom = (int)((sourceHeight + h) / 2);
        FIBITMAP* scaled = FreeImage_RescaleRect(bitmap, width, height, left, top, right, bottom,
                                                 FILTER_CATMULLROM, 0);
        if (scaled) picture = scaled;
    }
    unsigned char* pixels = nullptr;
    // A failed rescale leaves a picture of another size, which cannot fill the buffer.
    if ((int)FreeImage_GetWidth(picture) == width && (int)FreeImage_GetHeight(picture) == height)
        pixels = copyPixels(picture, width, height, file.cmykInTiles());
    if (pixels) {
        opaqueWhereNoAlpha(fif, head, pixels, width, height);
        const std::string start = profileHead(fif, file);
        toSrgb(bitmap, fif, reinterpret_cast<const unsigned char*>(start.data()), start.size(), pixels, width,
               height, path.c_str());
    }
    if (picture != bitmap) FreeImage_Unload(picture);
    FreeImage_Unload(bitmap);
    if (!pixels) {
        VELogError("image(%s) load failed!", path.c_str());
        return nullptr;
    }
    format = kColorFormatRGBA;
    bottomUp = true;
    return pixels;
}

bool ImageLoader::isAnimatedWebP(const std::string& path) {
    PictureFile file(path);
    if (file.format() != FIF_WEBP) return false;
    // An extended WebP header ("VP8X" chunk first) flags animation in bit 1.
    const std::string header = file.head(21);
    return header.size() == 21 && header.compare(0, 4, "RIFF") == 0 && header.compare(8, 8, "WEBPVP8X") == 0 &&
           (header[20] & 0x02) != 0;
}

}  // namespace Core
}  // namespace Quorvane
