// A user's overrides of one text layer (text, font file, size, colours and
// stroke), each setter raising its change bit so that the receiver applies
// only the fields set since construction or the last reset.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Color.h"

namespace Quorvane {
namespace Core {

class UserTextData {
public:
    enum ChangeBit : uint32_t {
        kContentChanged = 0x01,
        kFontFileChanged = 0x02,
        kFillColorChanged = 0x04,
        kStrokeColorChanged = 0x08,
        kFontSizeChanged = 0x10,
        kStrokeWidthChanged = 0x20,
        kStrokeStyleChanged = 0x40,
    };

    UserTextData();
    UserTextData(const UserTextData&) = default;
    UserTextData& operator=(const UserTextData&) = default;
    ~UserTextData() = default;

    // Line ends normalised to LF.
    void setContent(const std::string& text);
    void setFontFile(const std::string& path);
    void setFillColor(const Color& color);
    void setStrokeColor(const Color& color);
    void setFontSize(int size);
    void setStrokeWidth(float width);
    // True: the stroke is painted after the fill.
    void setStrokeOverFill(bool over);

    bool contentChanged() const { return mChangeBits & kContentChanged; }
    bool anyChanged() const { return mChangeBits != 0; }
    bool fontFileChanged() const { return mChangeBits & kFontFileChanged; }
    bool fillColorChanged() const { return mChangeBits & kFillColorChanged; }
    bool strokeColorChanged() const { return mChangeBits & kStrokeColorChanged; }
    bool fontSizeChanged() const { return mChangeBits & kFontSizeChanged; }
    bool strokeWidthChanged() const { return mChangeBits & kStrokeWidthChanged; }
    bool strokeStyleChanged() const { return mChangeBits & kStrokeStyleChanged; }

    std::string getContent() const { return mContent; }
    std::string getFontFile() const { return mFontFile; }
    Color getFillColor() const { return mFillColor; }
    Color getStrokeColor() const { return mStrokeColor; }
    int getFontSize() const { return mFontSize; }
    float getStrokeWidth() const { return mStrokeWidth; }
    bool strokeOverFill() const { return mStrokeOverFill; }

    // Equal bits and values; stroke widths within 1e-6.
    bool operator==(const UserTextData& other) const;
    bool operator!=(const UserTextData& other) const { return !(*this == other); }
    // Empty, with nil colours and no change bits.
    void reset();

private:
    std::string mContent;
    std::string mFontFile;
    Color mFillColor;
    Color mStrokeColor;
    float mStrokeWidth = 0.0f;
    bool mStrokeOverFill = false;
    int32_t mFontSize = 0;
    uint32_t mChangeBits = 0;
};

}  // namespace Core
}  // namespace Quorvane
