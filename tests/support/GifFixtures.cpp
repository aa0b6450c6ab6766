/*
 * Makes GIF files for tests in two ways. gifRect and gifFill describe one-colour images as palette
 * indices, and writeGif encodes a list of them through giflib. kPalette is both the colour table
 * written to the file and the source of gifCanvasWord, so expected and stored colours agree.
 * writeGifClaiming assembles its bytes without giflib, which lets the declared sizes disagree with
 * the pixel data.
 */
#include "GifFixtures.h"

#include <gif_lib.h>

#include <cstdio>

namespace qvtest {

namespace {

// The order must follow GifColor, whose values index this table. giflib accepts only colour counts
// that are powers of two.
const GifColorType kPalette[8] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},     {0, 0, 255},
                                  {255, 255, 255}, {255, 255, 0}, {128, 128, 128}, {255, 0, 255}};

}  // namespace

uint32_t gifCanvasWord(GifColor color) {
    const GifColorType& c = kPalette[color];
    // Red gives 0xFF0000FF, which a little-endian machine stores as FF 00 00 FF.
    return 0xFF000000u | ((uint32_t)c.Blue << 16) | ((uint32_t)c.Green << 8) | c.Red;
}

GifImageSpec gifFill(int width, int height, GifColor color, int delayCs, int disposal) {
    GifImageSpec s = gifRect(0, 0, width, height, color, disposal);
    s.delayCs = delayCs;
    return s;
}

GifImageSpec gifRect(int left, int top, int width, int height, GifColor color, int disposal) {
    GifImageSpec s;
    s.left = left;
    s.top = top;
    s.width = width;
    s.height = height;
    s.pixels.assign((size_t)width * height, color);
    s.disposal = disposal;
    return s;
}

bool writeGif(const std::string& path, int width, int height, int backgroundIndex, int loopCount,
              const std::vector<GifImageSpec>& images) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) return false;
    // Selects GIF89a, the version that defines the extension blocks written below.
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(8, kPalette);
    // From here ok carries the first failure: later writes are skipped, but the close and the free
    // at the end still run.
    bool ok = EGifPutScreenDesc(gif, width, height, 8, backgroundIndex, map) == GIF_OK;
    if (ok && loopCount >= 0) {
        // The count is stored low byte first, so 300 becomes 0x2C, 0x01; it has to fit in 16 bits.
        GifByteType loop[3] = {1, (GifByteType)(loopCount & 0xFF), (GifByteType)(loopCount >> 8)};
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
             EGifPutExtensionBlock(gif, 3, loop) == GIF_OK &&
             EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    for (const GifImageSpec& image : images) {
        if (!ok) break;
        // A graphics control block applies to the image that follows it, so it must come before
        // the descriptor.
        if (image.graphicsControl) {
            GraphicsControlBlock gcb;
            gcb.DisposalMode = image.disposal;
            gcb.UserInputFlag = false;
            gcb.DelayTime = image.delayCs;
            gcb.TransparentColor = image.transparent;
            GifByteType ext[4];
            size_t length = EGifGCBToExtension(&gcb, ext);
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, (int)length, ext) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, false,
                                    nullptr) == GIF_OK;
        // Lines are read straight from the pixel vector, which must hold width * height entries.
        for (int y = 0; ok && y < image.height; ++y)
            ok = EGifPutLine(gif, const_cast<GifPixelType*>(&image.pixels[(size_t)y * image.width]),
                             image.width) == GIF_OK;
    }
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    GifFreeMapObject(map);
    return ok;
}

bool writeGifClaiming(const std::string& path, int screenWidth, int screenHeight,
                      const std::vector<std::pair<int, int>>& blockSizes) {
    std::string bytes = "GIF89a";
    const auto le16 = [&bytes](int v) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    };
    le16(screenWidth);
    le16(screenHeight);
    // A global palette of two entries, black and white; background 0.
    bytes += std::string("\x80\x00\x00", 3);
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    bytes += std::string("\x00\x00\x00\xff\xff\xff", 6);
    for (const auto& size : blockSizes) {
        bytes += '\x2c';
        le16(0);
        le16(0);
        le16(size.first);
        le16(size.second);
        bytes += '\x00';
        // LZW with 2-bit codes: clear, index 0, end of information.
        bytes += std::string("\x02\x02\x44\x01\x00", 5);
    }
    bytes += '\x3b';
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also flushes, so its result counts.
    return std::fclose(file) == 0 && written;
}

}  // namespace qvtest
