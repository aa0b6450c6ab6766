#include "tasks/RenderProcessSeams.h"

RenderProcessSeams& RenderProcessSeams::instance() {
    static RenderProcessSeams seams;
    return seams;
}
