/*
 * Stores a start and a count exactly as passed, with no range check or clamping.
 */
#include "foundation/Range.h"

namespace Quorvane {
namespace Core {

Range::Range(bool all) : start(0), size(all ? 0x7fffffff : 0) {}

Range::Range(int start) : start(start), size(0) {}

Range::Range(int start, int size) : start(start), size(size) {}

}  // namespace Core
}  // namespace Quorvane
