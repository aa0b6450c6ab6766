/*
 * Releases and reads text images, measures the sharpness of an edge, and captures log output for
 * searching.
 */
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

double edgeRise(const std::vector<double>& c) {
    size_t i = 1;
    while (i < c.size() && !(c[i] >= 0.9 && c[i - 1] < 0.9)) ++i;
    if (i >= c.size()) return -1.0;
    // For 0, 0.5, 1 the 90 % point is 1 + 0.4 / 0.5 = 1.8 and the 10 % point is 0.1 / 0.5 = 0.2,
    // so the rise is 1.6.
    const double x90 = static_cast<double>(i - 1) + (0.9 - c[i - 1]) / (c[i] - c[i - 1]);
    // Back to the last sample below 10 %.
    size_t j = i;
    while (j > 0 && c[j - 1] >= 0.1) --j;
    // The row starts at 10 % or more, so the lower crossing cannot be placed.
    if (j == 0) return -1.0;
    const double x10 = static_cast<double>(j - 1) + (0.1 - c[j - 1]) / (c[j] - c[j - 1]);
    return x90 - x10;
}

std::string dejaVuSans() { return dejaVuFolder() + "/DejaVuSans.ttf"; }

std::string captureLog(const std::function<void()>& run) {
    const int level = getLoggerLevel();
    // The level outlives this call, so the previous one is put back after the run.
    setLoggerLevel(1);
    ::testing::internal::CaptureStdout();
    run();
    std::string log = ::testing::internal::GetCapturedStdout();
    setLoggerLevel(level);
    return log;
}

std::string lineWith(const std::string& log, const std::string& text) {
    const size_t at = log.find(text);
    if (at == std::string::npos) return "";
    const size_t start = log.rfind('\n', at);
    const size_t end = log.find('\n', at);
    return log.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? end : end - start - 1);
}

}  // namespace qvtest
