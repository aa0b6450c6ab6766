/*
 * Keeps a stack of places for each thread, linked through the objects themselves: construction
 * pushes, destruction pops, and text() walks from the innermost outwards to build the name.
 */
#include "gl/DrawingPlace.h"

#include <vector>

namespace Quorvane {
namespace Core {

namespace {
thread_local DrawingPlace* tInnermost = nullptr;
}  // namespace

DrawingPlace::DrawingPlace(Describe describe, Kind kind)
    : mDescribe(std::move(describe)), mKind(kind), mOuter(tInnermost) {
    tInnermost = this;
}

// Restores the place saved at construction, so places must end in reverse order, on the thread
// that made them.
DrawingPlace::~DrawingPlace() { tInnermost = mOuter; }

std::string DrawingPlace::text() {
    std::vector<const DrawingPlace*> parts;
    const DrawingPlace* whole = nullptr;
    for (const DrawingPlace* p = tInnermost; p; p = p->mOuter) {
        // Stops at the nearest whole; places outside it are not named.
        if (p->mKind == kWhole) {
            whole = p;
            break;
        }
        parts.push_back(p);
    }
    std::string out = whole && whole->mDescribe ? whole->mDescribe() : std::string();
    // Parts were gathered innermost first, so the reverse walk names the outer ones first.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const std::string part = (*it)->mDescribe ? (*it)->mDescribe() : std::string();
        if (part.empty()) continue;
        out += out.empty() ? part : ", " + part;
    }
    return out;
}

std::string DrawingPlace::suffix() {
    const std::string place = text();
    return place.empty() ? std::string() : " (drawing " + place + ")";
}

}  // namespace Core
}  // namespace Quorvane
