/*
 * Wraps GL_ANY_SAMPLES_PASSED queries: make a name, put the draws between begin() and end(), ask
 * anyPassed(), then release it.
 */
#include "gl/GLSampleQuery.h"

#include <unistd.h>

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

namespace GLSampleQuery {

unsigned int make() {
    GLuint query = 0;
    Driver::GL()->glGenQueries(1, &query);
    return query;
}

void release(unsigned int& query) {
    if (query != 0) Driver::GL()->glDeleteQueries(1, &query);
    query = 0;
}

bool anyCounting() {
    GLint active = 0;
    Driver::GL()->glGetQueryiv(GL_ANY_SAMPLES_PASSED, GL_CURRENT_QUERY, &active);
    return active != 0;
}

void begin(unsigned int query) { Driver::GL()->glBeginQuery(GL_ANY_SAMPLES_PASSED, query); }

void end() { Driver::GL()->glEndQuery(GL_ANY_SAMPLES_PASSED); }

bool anyPassed(unsigned int query, int& pollsLeft) {
    OpenGLSuite* gl = Driver::GL();
    GLuint available = 0;
    gl->glGetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
    // The count is the caller's: of 5 polls, a query that needs 3 leaves 2 for the next.
    for (; available == 0 && pollsLeft > 0; --pollsLeft) {
        usleep(1000);
        gl->glGetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
    }
    GLuint samples = 0;
    // Reading the result blocks until it is there, so the answer holds even when the polls ran
    // out.
    gl->glGetQueryObjectuiv(query, GL_QUERY_RESULT, &samples);
    return samples != 0;
}

}  // namespace GLSampleQuery

}  // namespace Core
}  // namespace Quorvane
