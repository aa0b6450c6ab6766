#include "TextFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "FontFixtures.h"
#include "log/corelog.h"

namespace qvtest {

void TextImageDeleter::operator()(Quorvane::Core::TextBuilder::ImageDataS* image) const {
    if (!image) return;
    std::free(image->pixels);
    delete image;
}

uint32_t imageWord(const Quorvane::Core::TextBuilder::ImageDataS& image, int x, int y) {
    return static_cast<const uint32_t*>(image.pixels)[(size_t)y * (size_t)image.width + (size_t)x];
}

std::string dejaVuSans() { return dejaVuFolder() + "/DejaVuSans.ttf"; }

std::string captureLog(const std::function<void()>& run) {
    const int level = getLoggerLevel();
    setLoggerLevel(1);
    ::testing::internal::CaptureStdout();
    run();
    std::string log = ::testing::internal::GetCapturedStdout();
    setLoggerLevel(level);
    return log;
}

}  // namespace qvtest
