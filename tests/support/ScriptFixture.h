// Helpers of the Lua scripting tests: running a main script through the
// script host with its log captured, running spec chunks that collect
// failed expectations, and compiling Lua text to a precompiled chunk.
#pragma once

#include <string>

namespace qvtest {

// Runs the main file through ScriptContext (null render context); returns
// everything logged meanwhile.
std::string runMainScript(const std::string& mainFile, const std::string& scriptFolder,
                          const std::string& data = "");

// Runs Lua code in a fresh host state after a prelude defining
//   check(label, fn, want...)  fn() must return exactly want... (numbers
//                              compared with their integer/float subtype),
//   near(label, got, want, tol),
//   fails(label, fn, text)     fn() must raise an error whose text holds text,
//   noCrash(label, fn)         fn() may return or raise, nothing else,
//   abuse(name, fn, boxes)     calls fn with many unsuitable argument lists
//                              (boxes: extra sample values).
// Returns "" when every expectation held, else one line per failure (or the
// chunk's own error).
std::string runLuaSpec(const std::string& code);

// The precompiled chunk of a Lua text, as luac writes it.
std::string compileLua(const std::string& text, const std::string& chunkName);

// Count of non-overlapping occurrences of needle in text.
int countOf(const std::string& text, const std::string& needle);

}  // namespace qvtest
