// Bytes of a file read at offsets, from memory or through a descriptor: what
// the readers of a picture's headers take.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace Quorvane {
namespace Core {

// Reads up to n bytes at an offset into `to`; the count read.
using ByteRead = std::function<size_t(uint64_t at, unsigned char* to, size_t n)>;

// `data` must outlive the reader.
inline ByteRead memoryRead(const unsigned char* data, size_t size) {
    return [data, size](uint64_t at, unsigned char* to, size_t n) -> size_t {
        if (at >= size) return 0;
        const size_t k = (size_t)std::min<uint64_t>(n, size - at);
        std::memcpy(to, data + at, k);
        return k;
    };
}

inline ByteRead descriptorRead(int fd) {
    return [fd](uint64_t at, unsigned char* to, size_t n) -> size_t {
        const ssize_t got = pread(fd, to, n, (off_t)at);
        return got > 0 ? (size_t)got : 0;
    };
}

}  // namespace Core
}  // namespace Quorvane
