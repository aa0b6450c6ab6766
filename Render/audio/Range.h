#pragma once

namespace Quorvane {
namespace Audio {

// A value range: start is the minimum, end the maximum.
template <typename ValueType>
struct Range {
    ValueType start{};
    ValueType end{};

    Range() = default;
    Range(ValueType s, ValueType e) : start(s), end(e) {}
};

}  // namespace Audio
}  // namespace Quorvane
