// Recognises a picture, video, audio or font file by the first bytes of its
// content, as the engine's readers (FreeImage, libavformat, FreeType) would,
// without decoding anything: a cheap test before a file is opened to a child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quorvane {
namespace Core {
namespace MediaSignature {

// The bytes read from the start of a file.
constexpr size_t kHeadSize = 1024;

// True when `head` (the first bytes of a file of `fileSize` bytes) opens a
// known media format: its signature and enough of what follows (sizes that
// fit the file, versions, repeated sync bytes, fields text never holds) that
// plain text does not pass.
bool matches(const std::string& head, uint64_t fileSize);
// True for a regular file whose first bytes open a known media format.
bool isMediaFile(const std::string& path);

}  // namespace MediaSignature
}  // namespace Core
}  // namespace Quorvane
