// Shared pieces of the fuzz entry points: a quiet engine and one scratch
// template folder per process that the inputs are written into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvfuzz {

// Lowers the engine's log threshold to fatal once, so a run is not spent
// formatting warnings about the input.
void quietEngine();

// A template folder ("<tmp>/qv_fuzz_XXXXXX/" with "assets/" and "datas/")
// made on first use and removed when the process ends. With a trailing "/".
const std::string& scratchTemplate();

// Writes the bytes to scratchTemplate() + relative and returns the full path.
std::string writeScratch(const std::string& relative, const uint8_t* data, size_t size);

}  // namespace qvfuzz
