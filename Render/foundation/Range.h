// An integer pair used as a start and a count.
#pragma once

namespace Quorvane {
namespace Core {

class Range {
public:
    // all: (0, 0x7fffffff), the unbounded count; otherwise (0, 0).
    explicit Range(bool all);
    explicit Range(int start);
    Range(int start, int size);
    Range(const Range& other) = default;
    Range& operator=(const Range& other) = default;

    int start;
    int size;
};

}  // namespace Core
}  // namespace Quorvane
