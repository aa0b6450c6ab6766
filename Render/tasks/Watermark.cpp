/*
 * Writes a watermark as a flat record and reads it back; both functions must keep the same order,
 * files, position, time, scale, because the reader takes values purely by position.
 */
#include "tasks/Watermark.h"

#include "foundation/FlatRecord.h"

namespace Quorvane {
namespace Core {

void flatPut(FlatWriter& record, const Watermark& mark) {
    record.put(mark.mFiles);
    for (const Vec2* v : {&mark.mPosition, &mark.mTime, &mark.mScale}) {
        record.put(v->x);
        record.put(v->y);
    }
}

bool flatGet(FlatReader& record, Watermark& mark) {
    record.get(mark.mFiles);
    for (Vec2* v : {&mark.mPosition, &mark.mTime, &mark.mScale}) {
        record.get(v->x);
        record.get(v->y);
    }
    return record.ok();
}

}  // namespace Core
}  // namespace Quorvane
