#include "tasks/RenderProcessSeams.h"

namespace {
// Made when the library loads, not at first use: a child forked while
// another thread was making it would wait for ever on its guard.
RenderProcessSeams gSeams;
}  // namespace

RenderProcessSeams& RenderProcessSeams::instance() { return gSeams; }
