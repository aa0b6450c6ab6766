// Helpers of the Lua scripting tests: running a main script through the
// script host with its log captured, running Lua check chunks that collect
// failed expectations, and compiling Lua text to a precompiled chunk.
#pragma once

#include <string>
#include <vector>

namespace Quorvane {
namespace Core {
class RenderManager;
}
}  // namespace Quorvane

namespace qvtest {

// Runs the main file through ScriptContext on the context (null by
// default); returns everything logged meanwhile. The script may read its
// folder and the readable folders.
std::string runMainScript(const std::string& mainFile, const std::string& scriptFolder,
                          const std::string& data = "",
                          Quorvane::Core::RenderManager* context = nullptr,
                          const std::vector<std::string>& readable = {});

// Runs Lua code in a fresh host state after a prelude defining
//   check(label, fn, want...)  fn() must return exactly want... (numbers
//                              compared with their integer/float subtype),
//   near(label, got, want, tol),
//   fails(label, fn, text)     fn() must raise an error whose text holds text,
//   noCrash(label, fn)         fn() may return or raise, nothing else,
//   abuse(name, fn, boxes)     calls fn with many unsuitable argument lists
//                              (boxes: extra sample values).
// Returns "" when every expectation held, else one line per failure (or the
// chunk's own error). The script may read inside readableFolder.
std::string runLuaChecks(const std::string& code, const std::string& readableFolder = "");

// The same inside main(ctx, data) of a main script run through ScriptContext
// on the context; the whole log goes to *log when given.
std::string runLuaChecksInMain(const std::string& code, Quorvane::Core::RenderManager* context,
                             std::string* log = nullptr, const std::vector<std::string>& readable = {});

// The precompiled chunk of a Lua text, as luac writes it.
std::string compileLua(const std::string& text, const std::string& chunkName);

// Count of non-overlapping occurrences of needle in text.
int countOf(const std::string& text, const std::string& needle);

}  // namespace qvtest
