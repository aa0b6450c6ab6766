// Occlusion queries that tell whether any sample passed the draws made
// between begin() and end(): depth peeling asks them whether a peel laid
// anything.
#pragma once

namespace Quorvane {
namespace Core {

namespace GLSampleQuery {

// A new query name; 0 when none could be made.
unsigned int make();
// Deletes the query and sets the name to 0.
void release(unsigned int& query);
// Whether a sample query is counting already (only one may at a time).
bool anyCounting();
void begin(unsigned int query);
void end();
// Whether any sample passed the draws of the query's last count. Waits for
// the result a millisecond at a time while `pollsLeft` lasts (shared by the
// queries of one wait), then reads it anyway.
bool anyPassed(unsigned int query, int& pollsLeft);

}  // namespace GLSampleQuery

}  // namespace Core
}  // namespace Quorvane
