// Linked programs kept on disk between processes. The first compile of a
// process pays the driver's whole compiler start-up (about 35 ms on
// llvmpipe); a program loaded from its binary does not. Files live beside
// Mesa's own cache, in "qv_programs"; each holds the full text it was linked
// from and is used only when that text matches, and only if the driver still
// takes the binary (a driver update makes it compile again).
#pragma once

#include <string>

namespace Quorvane {
namespace Core {
namespace GLProgramCache {

// The text a program is known by: the driver's name and version, then
// `sources` (the shader sources and attribute bindings, as the caller joins
// them).
std::string key(const std::string& sources);
// Loads the program kept for `key` into `program` (made, not linked);
// true when it is linked from the kept binary.
bool load(unsigned int program, const std::string& key);
// Keeps the binary of the linked `program` for `key`.
void store(unsigned int program, const std::string& key);

// Programs this process linked from kept binaries.
int loadedPrograms();

// The folder of the files: "" when off (MESA_SHADER_CACHE_DISABLE set, or
// no cache folder); setFolder overrides it ("" to go back to the default).
std::string folder();
void setFolder(const std::string& folder);

}  // namespace GLProgramCache
}  // namespace Core
}  // namespace Quorvane
