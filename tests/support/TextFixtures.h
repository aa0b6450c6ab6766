// Helpers of the text engine tests: images handed out by the text builder,
// their words, and log lines captured at debug level.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "text/TextBuilder.h"

namespace qvtest {

struct TextImageDeleter {
    void operator()(Quorvane::Core::TextBuilder::ImageDataS* image) const;
};
// Frees the pixels with free() and the record with delete.
using TextImage = std::unique_ptr<Quorvane::Core::TextBuilder::ImageDataS, TextImageDeleter>;

// The 0xAARRGGBB word at column x, row y (rows top-down).
uint32_t imageWord(const Quorvane::Core::TextBuilder::ImageDataS& image, int x, int y);

// DejaVu Sans from fonts-dejavu-core.
std::string dejaVuSans();

// Pixels from 10 % to 90 % of the first edge along a row of coverages
// (0 to 1) that rises to 90 %, between samples linearly; -1 without one.
double edgeRise(const std::vector<double>& coverage);

// Everything logged (at every level) while run() runs.
std::string captureLog(const std::function<void()>& run);

// The line of a log that holds `text`, without its line end; empty when none does.
std::string lineWith(const std::string& log, const std::string& text);

}  // namespace qvtest
