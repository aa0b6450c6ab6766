// Recognises a picture, video, audio or font file by the first bytes of its
// content, as the engine's readers (FreeImage, libavformat, FreeType) would,
// without decoding anything: a cheap test before a file is opened to a child.
#pragma once

#include <string>

namespace Quorvane {
namespace Core {
namespace MediaSignature {

// The bytes read from the start of a file.
constexpr size_t kHeadSize = 192;

// True when `head` (the first bytes of a file) opens a known media format.
bool matches(const std::string& head);
// True for a regular file whose first bytes open a known media format.
bool isMediaFile(const std::string& path);

}  // namespace MediaSignature
}  // namespace Core
}  // namespace Quorvane
