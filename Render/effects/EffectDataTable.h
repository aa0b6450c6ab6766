// A per-frame table of an effect's data file, read from an object
// {"index": first frame, "value": [row, row, ...]}: row k holds for frame
// first + k, row 0 also before the first frame and the last row after the end.
// Values are never interpolated. Two knobs: how the first frame is compared
// (unsigned by default, signed, or as a float in single precision), and the
// least number of rows a table needs to be looked up at all.
#pragma once

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Quorvane {
namespace Core {

template <class T>
class EffectDataTable {
public:
    // Empties the rows (the first frame stays) and visits the object's members
    // in order: "index" holding an integer that fits 32 signed bits sets the
    // first frame (as unsigned, a negative index puts it past every frame);
    // "value" holding a non-empty array appends one row per element for which
    // `readRow(element, row)` returns true. Anything but an object is ignored.
    template <class RowReader>
    void load(const rapidjson::Value& table, RowReader readRow) {
        if (!table.IsObject()) return;
        rows.clear();
        for (auto it = table.MemberBegin(); it != table.MemberEnd(); ++it) {
            const rapidjson::Value& v = it->value;
            if (it->name == "index") {
                if (v.IsInt()) index = v.GetInt();
            } else if (it->name == "value" && v.IsArray() && !v.Empty()) {
                for (const rapidjson::Value& element : v.GetArray()) {
                    T row{};
                    if (readRow(element, row)) rows.push_back(row);
                }
            }
        }
    }

    // The row for `frame`; null without enough rows.
    const T* rowAt(long long frame) const {
        if (rows.empty() || rows.size() < minimumRows) return nullptr;
        if (firstFrame == FirstFrame::kFloat) {
            const float t = static_cast<float>(frame), start = static_cast<float>(index);
            const float count = static_cast<float>(rows.size());
            if (t <= start) return &rows.front();
            if (t < start + count) return &rows[std::min(rows.size() - 1, static_cast<size_t>(t - start))];
            return &rows.back();
        }
        const long long start = firstFrame == FirstFrame::kSigned
                                    ? static_cast<long long>(index)
                                    : static_cast<long long>(static_cast<uint32_t>(index));
        if (frame <= start) return &rows.front();
        if (frame - start >= static_cast<long long>(rows.size())) return &rows.back();
        return &rows[static_cast<size_t>(frame - start)];
    }

    uint32_t first() const { return static_cast<uint32_t>(index); }

    int32_t index = 0;  // the "index" as read
    std::vector<T> rows;
    enum class FirstFrame { kUnsigned, kSigned, kFloat };
    FirstFrame firstFrame = FirstFrame::kUnsigned;
    size_t minimumRows = 1;
};

}  // namespace Core
}  // namespace Quorvane
